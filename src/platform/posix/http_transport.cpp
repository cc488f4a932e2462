// The HTTP transport over libcurl (Debian's OpenSSL flavour).
#include "platform/http_transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "common/ascii.h"
#include "platform/http_back_end.h"

namespace kvr {
namespace {

using Clock = std::chrono::steady_clock;

// Never through a proxy: a request to this machine stays on this machine.
constexpr std::string_view kLoopbackHosts = "127.0.0.1,::1";

// curl_global_init must run once before any handle exists and is not safe to race; a function-local static gives
// both.
CURLcode global_init() {
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  return code;
}

TransportFailure multi_failure(CURLMcode code) {
  return {TransportFailureKind::kTransfer, Error(std::string(curl_multi_strerror(code)) + " (curl multi error " +
                                                 std::to_string(static_cast<int>(code)) + ")")};
}

Error library_error(CURLcode code, const char* detail) {
  std::string text = (detail != nullptr && detail[0] != '\0') ? detail : curl_easy_strerror(code);
  text += " (curl error " + std::to_string(static_cast<int>(code)) + ")";
  return Error(std::move(text));
}

TransportFailureKind failure_kind(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return TransportFailureKind::kTimeLimit;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return TransportFailureKind::kConnect;
    case CURLE_PEER_FAILED_VERIFICATION:
      return TransportFailureKind::kCertificate;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
      return TransportFailureKind::kTls;
    default:
      return TransportFailureKind::kTransfer;
  }
}

// curl's failure, sorted; curl's own text is the cause.
TransportFailure transfer_failure(CURLcode code, const char* detail) {
  return {failure_kind(code), library_error(code, detail)};
}

std::string_view trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// The state of one exchange, shared with curl's callbacks.
class Transfer {
 public:
  Transfer(CURL* handle, HttpExchange& exchange, std::chrono::milliseconds time_limit)
      : handle_(handle), exchange_(exchange), time_limit_(time_limit), deadline_(Clock::now() + time_limit) {}

  // True when the body was taken to its end: the caller never said kStop and nothing failed.
  bool read_to_end() const { return head_delivered_ && !stopped_ && !failure_; }

  // Until the head has come, the one deadline of the exchange; then the end of the current wait for body data.
  Clock::time_point deadline() const { return deadline_; }

  static size_t header_callback(char* data, size_t size, size_t count, void* self) {
    return static_cast<Transfer*>(self)->header_line(std::string_view(data, size * count));
  }
  static size_t write_callback(char* data, size_t size, size_t count, void* self) {
    return static_cast<Transfer*>(self)->body_piece(reinterpret_cast<const std::byte*>(data), size * count);
  }

  // What the exchange ends with once the transfer has ended with `code`.
  TransportResult finish(CURLcode code, const char* detail) {
    if (failure_) return std::unexpected(std::move(*failure_));
    if (stopped_) return {};
    if (!head_delivered_) {
      if (code != CURLE_OK) return std::unexpected(transfer_failure(code, detail));
      return std::unexpected(TransportFailure{TransportFailureKind::kTransfer, Error("response without a header")});
    }
    // The peer closed the connection cleanly before the declared length or the last chunk: the body has ended, and
    // the caller, who counted what it got, judges whether that is enough.
    if (code == CURLE_PARTIAL_FILE) return {};
    if (code != CURLE_OK) return std::unexpected(transfer_failure(code, detail));
    return {};
  }

 private:
  // Returning anything but `line.size()` makes curl abort the transfer.
  size_t header_line(std::string_view line) {
    // Trailers of a chunked body come through here too, after the head was handed over.
    if (head_delivered_) return line.size();
    if (line.starts_with("HTTP/")) {
      // A new head starts: an interim 1xx response may have come before the final one.
      head_ = {};
      content_lengths_.clear();
      chunked_ = false;
      return line.size();
    }
    if (trim(line).empty()) return end_of_head() ? line.size() : 0;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return line.size();
    const std::string_view name = trim(line.substr(0, colon));
    const std::string_view value = trim(line.substr(colon + 1));
    if (ascii_equal_ignoring_case(name, "Location") && !head_.location) head_.location = std::string(value);
    if (ascii_equal_ignoring_case(name, "Content-Length")) content_lengths_.emplace_back(value);
    if (ascii_equal_ignoring_case(name, "Transfer-Encoding")) chunked_ = true;
    return line.size();
  }

  bool end_of_head() {
    long status = 0;
    curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200) return true;
    head_.status = static_cast<int>(status);
    // Transfer-Encoding overrides Content-Length, and curl then ignores the length: so does the caller.
    if (!chunked_) {
      auto length = declared_content_length(content_lengths_);
      if (!length) {
        failure_ = std::move(length.error());
        return false;
      }
      head_.content_length = *length;
    }
    head_delivered_ = true;
    const bool going_on = handle(exchange_.on_head(head_));
    deadline_ = Clock::now() + time_limit_;
    return going_on;
  }

  size_t body_piece(const std::byte* data, size_t size) {
    for (size_t done = 0; done < size;) {
      const size_t piece = std::min(kBodyPieceBytes, size - done);
      if (!handle(exchange_.on_body(std::span(data + done, piece)))) return 0;
      done += piece;
    }
    deadline_ = Clock::now() + time_limit_;
    return size;
  }

  // True when the transfer goes on.
  bool handle(BodyAction action) {
    if (action == BodyAction::kStop) {
      stopped_ = true;
      return false;
    }
    return true;
  }

  CURL* handle_;
  HttpExchange& exchange_;
  std::chrono::milliseconds time_limit_;
  Clock::time_point deadline_;
  HttpResponseHead head_;
  std::vector<std::string> content_lengths_;
  bool chunked_ = false;
  bool head_delivered_ = false;
  bool stopped_ = false;
  std::optional<TransportFailure> failure_;  // a head that cannot be handed over
};

// One easy handle in a multi handle of its own: the multi handle keeps the connections of its past transfers open for
// its next one. An exchange takes a lane to itself, so that lanes let exchanges run on several threads at once.
class Lane {
 public:
  Lane() = default;
  Lane(const Lane&) = delete;
  Lane& operator=(const Lane&) = delete;
  // Closes the lane's connections. A name still being resolved is left to curl's resolver thread (quick exit), so
  // that a stop never waits for a name server.
  ~Lane() {
    if (handle_ != nullptr) curl_easy_cleanup(handle_);
    if (multi_ != nullptr) curl_multi_cleanup(multi_);
  }

  Result<void> set_up(const HttpTransportSettings& settings) {
    handle_ = curl_easy_init();
    if (handle_ == nullptr) return Error("curl_easy_init failed");
    multi_ = curl_multi_init();
    if (multi_ == nullptr) return Error("curl_multi_init failed");
    // One connection per origin is all a lane ever uses at once; two cover a redirect to another host and back.
    if (const CURLMcode code = curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, 2L); code != CURLM_OK) {
      return Error(curl_multi_strerror(code));
    }
    // Our roots only: the blob replaces the bundle file, and the folder compiled into Debian's libcurl
    // (/etc/ssl/certs) must be switched off explicitly or OpenSSL would search it as well.
    curl_blob roots{const_cast<char*>(settings.root_certificates.data()), settings.root_certificates.size(),
                    CURL_BLOB_COPY};
    const std::pair<CURLoption, long> numbers[] = {
        {CURLOPT_NOSIGNAL, 1L},
        {CURLOPT_FOLLOWLOCATION, 0L},
        {CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)},
        {CURLOPT_SSLVERSION,
         static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_3)},
        {CURLOPT_SSL_VERIFYPEER, 1L},
        {CURLOPT_SSL_VERIFYHOST, 2L},
        {CURLOPT_PROXY_SSL_VERIFYPEER, 1L},
        {CURLOPT_PROXY_SSL_VERIFYHOST, 2L},
        {CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_limit.count())},
        {CURLOPT_BUFFERSIZE, static_cast<long>(kBodyPieceBytes)},
        // An HTTPS proxy from the environment answers CONNECT with a head of its own: not the server's response.
        {CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L},
        // Without it, removing a transfer whose host name is still being resolved joins curl's resolver thread,
        // which waits for the name server as long as it takes (seconds, with one that never answers). The thread
        // is detached instead and ends on its own.
        {CURLOPT_QUICK_EXIT, 1L},
    };
    for (const auto& [option, value] : numbers) {
      if (const CURLcode code = curl_easy_setopt(handle_, option, value); code != CURLE_OK) {
        return library_error(code, nullptr);
      }
    }
    CURLcode code = curl_easy_setopt(handle_, CURLOPT_PROTOCOLS_STR, "http,https");
    if (code == CURLE_OK) code = curl_easy_setopt(handle_, CURLOPT_USERAGENT, settings.user_agent.c_str());
    // No Accept-Encoding header: compression is never asked for.
    if (code == CURLE_OK) code = curl_easy_setopt(handle_, CURLOPT_ACCEPT_ENCODING, static_cast<char*>(nullptr));
    if (code == CURLE_OK) code = curl_easy_setopt(handle_, CURLOPT_CAINFO, static_cast<char*>(nullptr));
    if (code == CURLE_OK) code = curl_easy_setopt(handle_, CURLOPT_CAPATH, static_cast<char*>(nullptr));
    if (code == CURLE_OK) code = curl_easy_setopt(handle_, CURLOPT_CAINFO_BLOB, &roots);
    // An https proxy from the environment is judged by the same roots as the servers.
    if (code == CURLE_OK) code = curl_easy_setopt(handle_, CURLOPT_PROXY_CAINFO, static_cast<char*>(nullptr));
    if (code == CURLE_OK) code = curl_easy_setopt(handle_, CURLOPT_PROXY_CAPATH, static_cast<char*>(nullptr));
    if (code == CURLE_OK) code = curl_easy_setopt(handle_, CURLOPT_PROXY_CAINFO_BLOB, &roots);
    // The option replaces the environment's list, which is kept in front of ours.
    const std::string no_proxy = no_proxy_list();
    if (code == CURLE_OK) code = curl_easy_setopt(handle_, CURLOPT_NOPROXY, no_proxy.c_str());
    if (code == CURLE_OK) code = curl_easy_setopt(handle_, CURLOPT_ERRORBUFFER, error_text_);
    if (code != CURLE_OK) return library_error(code, nullptr);
    return ok();
  }

  // Runs one exchange. Sets `reusable` when the response was read to its end, so that its connection may serve the
  // lane's next exchange.
  TransportResult exchange(const std::string& url, std::chrono::milliseconds time_limit, HttpExchange& exchange,
                           const Interrupt* interrupt, const Interrupt* stop, bool& reusable) {
    reusable = false;
    Transfer transfer(handle_, exchange, time_limit);
    error_text_[0] = '\0';
    CURLcode code = curl_easy_setopt(handle_, CURLOPT_URL, url.c_str());
    if (code == CURLE_OK) code = curl_easy_setopt(handle_, CURLOPT_HEADERFUNCTION, &Transfer::header_callback);
    if (code == CURLE_OK) code = curl_easy_setopt(handle_, CURLOPT_HEADERDATA, &transfer);
    if (code == CURLE_OK) code = curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &Transfer::write_callback);
    if (code == CURLE_OK) code = curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &transfer);
    if (code != CURLE_OK) {
      return std::unexpected(TransportFailure{TransportFailureKind::kTransfer, library_error(code, nullptr)});
    }
    if (const CURLMcode added = curl_multi_add_handle(multi_, handle_); added != CURLM_OK) {
      return std::unexpected(multi_failure(added));
    }
    auto ended = run(transfer, interrupt, stop);
    // Removing a transfer that has not ended closes its connection.
    curl_multi_remove_handle(multi_, handle_);
    if (!ended) return std::unexpected(std::move(ended.error()));
    TransportResult result = transfer.finish(*ended, error_text_);
    reusable = *ended == CURLE_OK && result && transfer.read_to_end();
    return result;
  }

 private:
  // Drives the transfer until it ends, with the deadline and the stop requests checked between waits; curl's own
  // time limit is not used, as it bounds the whole transfer. Returns curl's result for the transfer.
  std::expected<CURLcode, TransportFailure> run(const Transfer& transfer, const Interrupt* interrupt,
                                                const Interrupt* stop) {
    const bool stoppable = interrupt != nullptr || stop != nullptr;
    for (;;) {
      int running = 0;
      if (const CURLMcode code = curl_multi_perform(multi_, &running); code != CURLM_OK) {
        return std::unexpected(multi_failure(code));
      }
      if (running == 0) break;
      if (stop_requested(interrupt, stop)) {
        return std::unexpected(TransportFailure{TransportFailureKind::kStopped, std::nullopt});
      }
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(transfer.deadline() - Clock::now()).count();
      if (left <= 0) return std::unexpected(TransportFailure{TransportFailureKind::kTimeLimit, std::nullopt});
      // curl shortens the wait to its own next timer (the connect limit, for one). A signal does not cut the wait
      // short when it lands on another thread (curl's resolver has one), so the wait itself is kept short.
      long long wait_limit = left;
      if (stoppable) wait_limit = std::min<long long>(wait_limit, kStopCheckInterval.count());
      const int wait = static_cast<int>(std::min<long long>(wait_limit, INT_MAX));
      if (const CURLMcode code = curl_multi_poll(multi_, nullptr, 0, wait, nullptr); code != CURLM_OK) {
        return std::unexpected(multi_failure(code));
      }
    }
    CURLcode result = CURLE_OK;
    int queued = 0;
    while (const CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == handle_) result = message->data.result;
    }
    return result;
  }

  static std::string no_proxy_list() {
    const char* listed = std::getenv("no_proxy");
    if (listed == nullptr || listed[0] == '\0') listed = std::getenv("NO_PROXY");
    if (listed == nullptr || listed[0] == '\0') return std::string(kLoopbackHosts);
    // curl takes "*" (every host) only as the whole list.
    if (trim(listed) == "*") return "*";
    return std::string(listed) + "," + std::string(kLoopbackHosts);
  }

  CURL* handle_ = nullptr;
  CURLM* multi_ = nullptr;
  char error_text_[CURL_ERROR_SIZE] = {};
};

class CurlTransport final : public HttpTransport {
 public:
  explicit CurlTransport(HttpTransportSettings settings) : settings_(std::move(settings)) {}

  Result<void> set_up() {
    if (const CURLcode code = global_init(); code != CURLE_OK) return library_error(code, nullptr);
    auto lane = make_lane();
    if (!lane) return std::move(lane.error());
    idle_.push_back(std::move(*lane));
    return ok();
  }

  TransportResult exchange(const HttpTarget& target, std::chrono::milliseconds time_limit, HttpExchange& exchange,
                           const Interrupt* stop) override {
    const std::string url = std::string(target.https ? "https://" : "http://") + target.host + ":" +
                            std::to_string(target.port) + target.path_and_query;
    auto lane = take_lane();
    if (!lane) return std::unexpected(TransportFailure{TransportFailureKind::kTransfer, std::move(lane.error())});
    bool reusable = false;
    TransportResult result = (*lane)->exchange(url, time_limit, exchange, settings_.interrupt, stop, reusable);
    // A lane whose response was left unread goes with its connections: curl would close such a connection itself,
    // and dropping the lane makes sure of it.
    if (reusable) give_back(std::move(*lane));
    return result;
  }

 private:
  Result<std::unique_ptr<Lane>> make_lane() const {
    auto lane = std::make_unique<Lane>();
    if (auto ready = lane->set_up(settings_); !ready) return std::move(ready.error());
    return lane;
  }

  // The lane that served last, whose connection is the most likely to be still open, or a new one.
  Result<std::unique_ptr<Lane>> take_lane() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        std::unique_ptr<Lane> lane = std::move(idle_.back());
        idle_.pop_back();
        return lane;
      }
    }
    return make_lane();
  }

  void give_back(std::unique_ptr<Lane> lane) {
    std::lock_guard lock(mutex_);
    if (idle_.size() < kIdleConnections) idle_.push_back(std::move(lane));
  }

  const HttpTransportSettings settings_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Lane>> idle_;  // the most recently used last
};

}  // namespace

Result<std::unique_ptr<HttpTransport>> make_system_http_transport(HttpTransportSettings settings) {
  auto transport = std::make_unique<CurlTransport>(std::move(settings));
  if (auto ready = transport->set_up(); !ready) return std::move(ready.error());
  return std::unique_ptr<HttpTransport>(std::move(transport));
}

}  // namespace kvr
