// One HTTP/1.1 exchange at a time through the system's HTTP library: libcurl on Linux, WinHTTP on Windows.
//
// The transport sends a single GET and never follows a redirect: it hands the response head to the caller, who
// decides whether the body is read. Redirects, the HTTPS-only rule and status errors belong to the HTTP client in
// network/http_client.h, so that one piece of code sees every hop on both systems. The target comes already parsed
// by our own URL parser; the transport parses no URL itself.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "common/error.h"
#include "platform/interrupt.h"

namespace kvr {

// Where a request goes, taken from a parsed URL. No user name, password or fragment: they are never sent.
struct HttpTarget {
  bool https = true;
  // As the URL serializes it: a lower-case ASCII domain, a dotted IPv4 address or an IPv6 address in brackets.
  std::string host;
  std::uint16_t port = 0;      // always explicit, the scheme's default included
  std::string path_and_query;  // starts with "/", percent-encoded as the URL parser left it
};

// The head of the final response of one exchange (interim 1xx responses are skipped).
struct HttpResponseHead {
  int status = 0;
  // The declared Content-Length; absent when the response declares none (chunked, or read to the close).
  std::optional<std::uint64_t> content_length;
  // The Location header exactly as received, not yet resolved against the request's URL.
  std::optional<std::string> location;
};

enum class BodyAction { kContinue, kStop };

// The caller's side of one exchange. Both calls run on the thread that called HttpTransport::exchange.
class HttpExchange {
 public:
  virtual ~HttpExchange() = default;
  // Called once, before any body byte. kStop ends the exchange at once without reading the body; an error ends it
  // and exchange() returns that error unchanged.
  virtual Result<BodyAction> on_head(const HttpResponseHead& head) = 0;
  // Called with each piece of the body in order, at most 65,536 bytes at a time. kStop ends the exchange at once
  // (the connection is dropped, no further byte is handed over); an error ends it and exchange() returns it.
  virtual Result<BodyAction> on_body(std::span<const std::byte> bytes) = 0;
};

struct HttpTransportSettings {
  std::string user_agent;  // sent on every request
  std::chrono::milliseconds connect_limit{0};
  // PEM certificates, the only trust anchors for HTTPS. The operating system's certificate store is never used.
  std::string root_certificates;
  // When set, a stop request ends any wait of an exchange within a fraction of a second. Must outlive the transport.
  const Interrupt* interrupt = nullptr;
};

// Messages of the transport's own errors. The library's text, where there is one, follows as the cause.
inline constexpr const char* kTimeLimitMessage = "Delai de la requete depasse";
inline constexpr const char* kConnectMessage = "Connexion au serveur impossible";
inline constexpr const char* kCertificateMessage = "Certificat du serveur refuse";
inline constexpr const char* kTlsMessage = "Echec de la connexion securisee";
inline constexpr const char* kTransferMessage = "Echec du transfert HTTP";

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;

  // Sends one GET for `target` with the user agent, TLS 1.2 or 1.3, no compression asked for, no client
  // certificate and no proxy configured by the tool. The response head must arrive within `time_limit` of the call
  // (connecting, TLS, sending and waiting together, and connecting also within the connect limit); after it, no
  // wait for body data may last longer than `time_limit`, however long the whole body takes to come. Returns
  // success when the body ended: its declared length reached, the end of a chunked body, or the peer closing the
  // connection cleanly, which may come before the declared length (the caller counts what it got and judges); also
  // when the caller said kStop. Otherwise the caller's own error unchanged; interrupted_error() once the settings'
  // interrupt is requested, within kStopCheckInterval or so; or a transport error for a transfer that failed (reset,
  // TLS failure, time limit, library error): kTimeLimitMessage alone, or one of the other messages above with the
  // library's description as its cause. A server certificate that does not chain to the given roots or does not
  // name the host fails before any byte of the response reaches the caller.
  virtual Result<void> exchange(const HttpTarget& target, std::chrono::milliseconds time_limit,
                                HttpExchange& exchange) = 0;
};

// Fails with the library's error when it cannot be set up (or when `root_certificates` holds no certificate).
Result<std::unique_ptr<HttpTransport>> make_http_transport(HttpTransportSettings settings);

}  // namespace kvr
