#include "network/http_client.h"

#include <algorithm>
#include <utility>

#include "common/safe_text.h"
#include "network/root_certificates.h"
#include "platform/interrupt.h"

namespace kvr {
namespace {

// The most body bytes of a redirect response read to keep its connection.
constexpr std::uint64_t kRedirectBodyBytes = 65536;

// The statuses that fetch() treats as redirects; any other status, with or without a Location, is final.
bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

HttpTarget target_of(const Url& url) {
  HttpTarget target;
  target.https = url.scheme() == "https";
  target.host = url.hostname();
  target.port = url.port_or_default().value_or(0);
  target.path_and_query = url.pathname();
  if (url.query()) target.path_and_query += "?" + *url.query();
  return target;
}

// One request and response on the way; the response is either a redirect, a status error or the final one, whose
// body goes to the caller's sink.
class Hop final : public HttpExchange {
 public:
  Hop(const Url& url, ResponseSink& sink) : url_(url), sink_(sink) {}

  BodyAction on_head(const HttpResponseHead& head) override {
    if (is_redirect(head.status) && head.location) {
      location_ = head.location;
      // A short body of declared length is read and dropped, so that the connection can carry the next hop; any
      // other ends with its connection.
      const bool short_body = head.content_length && *head.content_length <= kRedirectBodyBytes;
      return short_body ? BodyAction::kContinue : BodyAction::kStop;
    }
    if (head.status >= 400 && head.status <= 599) {
      error_status_ = head.status;
      return BodyAction::kStop;
    }
    if (auto begun = sink_.begin(HttpResponse{url_, head.status, head.content_length}); !begun) {
      sink_error_ = std::move(begun.error());
      return BodyAction::kStop;
    }
    return BodyAction::kContinue;
  }

  BodyAction on_body(std::span<const std::byte> bytes) override {
    if (location_) return BodyAction::kContinue;
    received_ += bytes.size();
    Result<BodyAction> action = sink_.write(bytes);
    if (action) return *action;
    sink_error_ = std::move(action.error());
    return BodyAction::kStop;
  }

  const std::optional<std::string>& location() const { return location_; }
  std::optional<int> error_status() const { return error_status_; }
  // The sink's error, which ended the hop.
  std::optional<Error>& sink_error() { return sink_error_; }
  std::uint64_t received() const { return received_; }

 private:
  const Url& url_;
  ResponseSink& sink_;
  std::optional<std::string> location_;
  std::optional<int> error_status_;
  std::optional<Error> sink_error_;
  std::uint64_t received_ = 0;
};

// The transport's failure in the player's words.
Error transport_error(TransportFailure failure) {
  const char* message = kTransferMessage;
  switch (failure.kind) {
    case TransportFailureKind::kStopped:
      return stop_request_error();
    case TransportFailureKind::kTimeLimit:
      return Error(kTimeLimitMessage);
    case TransportFailureKind::kConnect:
      message = kConnectMessage;
      break;
    case TransportFailureKind::kCertificate:
      message = kCertificateMessage;
      break;
    case TransportFailureKind::kTls:
      message = kTlsMessage;
      break;
    case TransportFailureKind::kTransfer:
      break;
  }
  if (!failure.cause) return Error(message);
  return std::move(*failure.cause).context(message);
}

}  // namespace

Error request_failure(const Url& url, Error cause) {
  return std::move(cause).context("Echec de la requete vers " + safe_url_text(url.href()));
}

HttpClient::HttpClient(HttpClientSettings settings, std::unique_ptr<HttpTransport> transport)
    : settings_(std::move(settings)), transport_(std::move(transport)) {}

Result<std::uint64_t> HttpClient::get(const Url& url, ResponseSink& sink,
                                      std::optional<std::chrono::milliseconds> time_limit, const Interrupt* stop) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline =
      Clock::now() + std::min(time_limit.value_or(settings_.request_limit), settings_.request_limit);
  const auto failed = [&url](Error error) { return request_failure(url, std::move(error)); };

  // A stop belongs to the run, not to the request: it passes without the request's context.
  const auto stopped = [this, stop] {
    return (settings_.interrupt != nullptr && settings_.interrupt->requested()) ||
           (stop != nullptr && stop->requested());
  };

  std::vector<Url> requested;
  Url current = url;
  for (;;) {
    if (stopped()) return stop_request_error();
    if (current.scheme() != "https" && (settings_.https_only || current.scheme() != "http")) {
      return failed(Error("HTTPS obligatoire pour " + safe_url_text(current.href())));
    }
    const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (remaining <= std::chrono::milliseconds(0)) return failed(Error(kTimeLimitMessage));

    Hop hop(current, sink);
    TransportResult done = transport_->exchange(target_of(current), remaining, hop, stop);
    if (hop.sink_error()) return std::move(*hop.sink_error());
    if (!done) {
      if (stopped() || done.error().kind == TransportFailureKind::kStopped) return stop_request_error();
      return failed(transport_error(std::move(done.error())));
    }
    requested.push_back(current);
    if (hop.error_status()) {
      std::string message = "Statut HTTP " + std::to_string(*hop.error_status());
      if (requested.size() > 1) message += " pour " + safe_url_text(current.href());
      return failed(Error(std::move(message)));
    }
    if (!hop.location()) return hop.received();

    auto next = parse_url(*hop.location(), &current);
    // The Location is the server's text: quoted safely, never with a user name or password.
    if (!next)
      return failed(std::move(next.error()).context("Redirection invalide : " + safe_url_text(*hop.location())));
    if (!settings_.redirect_rule || !settings_.redirect_rule(*next, requested)) {
      return failed(Error(kRedirectRefusedMessage).context("Redirection refusee vers " + safe_url_text(next->href())));
    }
    current = std::move(*next);
  }
}

Result<std::shared_ptr<HttpClient>> make_http_client(HttpClientSettings settings) {
  HttpTransportSettings transport_settings;
  transport_settings.user_agent = settings.user_agent;
  transport_settings.connect_limit = settings.connect_limit;
  transport_settings.interrupt = settings.interrupt;
  transport_settings.root_certificates = std::string(mozilla_root_certificates());
  if (!settings.extra_root_certificates.empty()) {
    transport_settings.root_certificates += "\n" + settings.extra_root_certificates;
  }
  auto transport = make_http_transport(std::move(transport_settings));
  if (!transport) return std::move(transport.error());
  return std::make_shared<HttpClient>(std::move(settings), std::move(*transport));
}

}  // namespace kvr
