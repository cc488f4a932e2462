// HTTP/1.1 exchanges through the system's HTTP library: libcurl on Linux, WinHTTP on Windows.
//
// The transport sends a single GET and never follows a redirect: it hands the response head to the caller, who
// decides whether the body is read. Redirects, the HTTPS-only rule and status errors belong to the HTTP client in
// network/http_client.h, so that one piece of code sees every hop on both systems. The target comes already parsed
// by our own URL parser; the transport parses no URL itself.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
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

// The caller's side of one exchange. Both calls run on the thread that called HttpTransport::exchange. A caller that
// cannot go on keeps its own reason and says kStop.
class HttpExchange {
 public:
  virtual ~HttpExchange() = default;
  // Called once, before any body byte. kStop ends the exchange at once without reading the body.
  virtual BodyAction on_head(const HttpResponseHead& head) = 0;
  // Called with each piece of the body in order, at most kBodyPieceBytes at a time. kStop ends the exchange at once
  // (the connection is dropped, no further byte is handed over).
  virtual BodyAction on_body(std::span<const std::byte> bytes) = 0;
};

// The most bytes of a body handed over at a time.
inline constexpr std::size_t kBodyPieceBytes = 65536;

struct HttpTransportSettings {
  std::string user_agent;  // sent on every request
  std::chrono::milliseconds connect_limit{0};
  // PEM certificates, the only trust anchors for HTTPS. The operating system's certificate store is never used.
  std::string root_certificates;
  // When set, a stop request ends any wait of an exchange within a fraction of a second. Must outlive the transport.
  const Interrupt* interrupt = nullptr;
};

// Why an exchange failed, sorted into the few kinds a player can act on. The caller words them.
enum class TransportFailureKind {
  kStopped,      // the settings' interrupt was requested
  kTimeLimit,    // the head or a wait for body data took longer than the time limit
  kConnect,      // the host was not found or did not accept the connection
  kCertificate,  // the server's certificate does not chain to the roots or does not name the host
  kTls,          // the secure connection could not be set up
  kTransfer,     // anything else: a reset, a malformed response, a library error
};

struct TransportFailure {
  TransportFailureKind kind = TransportFailureKind::kTransfer;
  // What the library or the check said, where there is something to say; never for a stop.
  std::optional<Error> cause;
};

using TransportResult = std::expected<void, TransportFailure>;

// Several threads may run exchanges at once, each on a connection of its own. A connection whose response was read to
// its end is kept open and may carry a later exchange to the same origin; one whose response was left unread (the
// caller said kStop, a failure, a stop request) is closed with it, so that no later exchange can take its unread
// bytes for its own response.
class HttpTransport {
 public:
  virtual ~HttpTransport() = default;

  // Sends one GET for `target` with the user agent, TLS 1.2 or 1.3, no compression asked for, no client
  // certificate and no proxy configured by the tool. The response head must arrive within `time_limit` of the call
  // (connecting, TLS, sending and waiting together, and connecting also within the connect limit); after it, no
  // wait for body data may last longer than `time_limit`, however long the whole body takes to come. Returns
  // success when the body ended: its declared length reached, the end of a chunked body, or the peer closing the
  // connection cleanly, which may come before the declared length (the caller counts what it got and judges); also
  // when the caller said kStop. Otherwise the failure: kStopped once the settings' interrupt or `stop` (may be null;
  // must outlive the call) is requested, within kStopCheckInterval or so; or another kind for a transfer that failed
  // (reset, TLS failure, time limit, library error), with the library's description as its cause. A server certificate
  // that does not chain to the given roots or does not name the host fails before any byte of the response reaches the
  // caller.
  virtual TransportResult exchange(const HttpTarget& target, std::chrono::milliseconds time_limit,
                                   HttpExchange& exchange, const Interrupt* stop) = 0;
};

// Fails with the library's error when it cannot be set up (or when `root_certificates` holds no certificate).
Result<std::unique_ptr<HttpTransport>> make_http_transport(HttpTransportSettings settings);

}  // namespace kvr
