// The run's HTTP client: blocking GET requests whose redirects are followed by this code, one hop at a time, under a
// redirect rule that sees every hop, with an HTTPS-only switch, a time limit per request and the body streamed to
// the caller. The network I/O itself is one exchange at a time through platform/http_transport.h.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "common/build_config.h"
#include "common/error.h"
#include "network/url.h"
#include "platform/http_transport.h"

namespace kvr {

// Decides whether a redirect is followed: `next` is the resolved Location, `requested` every URL already requested
// in this request (the first URL first, then each earlier redirect target). Must not block.
using RedirectRule = std::function<bool(const Url& next, std::span<const Url> requested)>;

struct HttpClientSettings {
  std::string user_agent = "KVR-Mod-Manager/" + std::string(kVersion);
  std::chrono::milliseconds connect_limit = std::chrono::seconds(20);
  // The limit of a request that sets none of its own, and the most any request gets (tests shorten it). The final
  // response head must arrive within it, redirects included. It does not bound the body as a whole: each wait for
  // body data may last what was left of it when the final hop began, so that a large download on a slow line is
  // not cut off while a stalled one still fails within the limit.
  std::chrono::milliseconds request_limit = std::chrono::seconds(900);
  // While on, no request is sent to a URL whose scheme is not https, redirect targets included.
  bool https_only = true;
  // Empty: every redirect is refused.
  RedirectRule redirect_rule;
  // PEM certificates trusted besides the embedded Mozilla roots. Only tests set it; the tool never does, and no
  // option, variable or file reaches it.
  std::string extra_root_certificates;
  // When set, a stop request ends a request within a fraction of a second, whatever it waits for. Must outlive the
  // client.
  const Interrupt* interrupt = nullptr;
};

// The final response, handed to the sink before its body.
struct HttpResponse {
  Url url;  // the URL that answered, after any redirect
  int status = 0;
  std::optional<std::uint64_t> content_length;  // as declared by the server; absent when it declared none
};

// Receives the body of a successful request. Both calls run on the thread that called HttpClient::get.
class ResponseSink {
 public:
  virtual ~ResponseSink() = default;
  // Called once, before any body byte. An error ends the request without reading the body; get() returns it
  // unchanged.
  virtual Result<void> begin(const HttpResponse& response) = 0;
  // Each piece of the body in order, at most 65,536 bytes. kStop ends the request at once (no further byte is read
  // and the connection is dropped) and get() succeeds; an error ends it and get() returns it unchanged.
  // A body may end before its declared length when the server closes the connection: get() succeeds then too, and
  // the count it returns tells.
  virtual Result<BodyAction> write(std::span<const std::byte> bytes) = 0;
};

// Messages of the client's own errors.
inline constexpr const char* kTimeLimitMessage = "Delai de la requete depasse";
inline constexpr const char* kConnectMessage = "Connexion au serveur impossible";
inline constexpr const char* kCertificateMessage = "Certificat du serveur refuse";
inline constexpr const char* kTlsMessage = "Echec de la connexion securisee";
inline constexpr const char* kTransferMessage = "Echec du transfert HTTP";
inline constexpr const char* kRedirectRefusedMessage = "Redirection de telechargement non autorisee";
// The cause, under kTransferMessage, for a caller that cannot use a body shorter than the server declared.
inline constexpr const char* kBodyCutShortMessage = "connection closed before the end of the body";

// "Echec de la requete vers " + the URL's href, over `cause`: how every failure of a request reads.
Error request_failure(const Url& url, Error cause);

class HttpClient {
 public:
  HttpClient(HttpClientSettings settings, std::unique_ptr<HttpTransport> transport);

  // Sends a GET for `url` (its fragment is not sent), streams the final response's body to `sink` and returns the
  // number of body bytes handed to it (up to and including the piece it answered kStop to). A body cut short by a
  // clean close of the connection is not an error here: the caller compares the count with what it expects.
  // `time_limit`, when shorter than the settings' request limit, replaces it for this request. Every failure of the
  // client is "Echec de la requete vers " + the URL's href, over:
  //   - "HTTPS obligatoire pour " + the refused URL (HTTPS-only, the first URL or a redirect target);
  //   - "Redirection refusee vers " + target, over kRedirectRefusedMessage (the rule said no, or no rule);
  //   - "Redirection invalide : " + the Location text, over the URL parser's message;
  //   - "Statut HTTP " + code, followed by " pour " + the URL that answered when it was redirected (400 to 599;
  //     the body is not read and the sink not called);
  //   - the transport's failures: kTimeLimitMessage alone, or kConnectMessage, kCertificateMessage, kTlsMessage or
  //     kTransferMessage over the library's description.
  // Errors of the sink are returned unchanged, without that context, and so is stop_request_error() once the
  // settings' interrupt or `stop` (may be null; must outlive the call) is requested, before a request is sent or
  // while it waits. Several threads may call get() at once; each request has a connection of its own, and a
  // connection left by an earlier request that was read to its end may be reused.
  Result<std::uint64_t> get(const Url& url, ResponseSink& sink,
                            std::optional<std::chrono::milliseconds> time_limit = {}, const Interrupt* stop = nullptr);

 private:
  HttpClientSettings settings_;
  std::unique_ptr<HttpTransport> transport_;
};

// Makes a client over the system's HTTP library, trusting the embedded Mozilla roots and the settings' extra roots.
// Fails with the library's error.
Result<std::shared_ptr<HttpClient>> make_http_client(HttpClientSettings settings);

}  // namespace kvr
