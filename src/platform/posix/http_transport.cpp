// The HTTP transport over libcurl (Debian's OpenSSL flavour).
#include "platform/http_transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <string_view>
#include <utility>
#include <vector>

namespace kvr {
namespace {

constexpr std::size_t kPieceBytes = 65536;
constexpr std::string_view kPemBegin = "-----BEGIN CERTIFICATE-----";

// curl_global_init must run once before any handle exists and is not safe to race; a function-local static gives
// both.
CURLcode global_init() {
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  return code;
}

Error library_error(CURLcode code, const char* detail) {
  std::string text = (detail != nullptr && detail[0] != '\0') ? detail : curl_easy_strerror(code);
  text += " (curl error " + std::to_string(static_cast<int>(code)) + ")";
  return Error(std::move(text));
}

// Sorts curl's failures into the few kinds a player can act on; curl's own text stays as the cause.
Error transfer_error(CURLcode code, const char* detail) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return Error(kTimeLimitMessage);
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return library_error(code, detail).context(kConnectMessage);
    case CURLE_PEER_FAILED_VERIFICATION:
      return library_error(code, detail).context(kCertificateMessage);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
      return library_error(code, detail).context(kTlsMessage);
    default:
      return library_error(code, detail).context(kTransferMessage);
  }
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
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
  Transfer(CURL* handle, HttpExchange& exchange) : handle_(handle), exchange_(exchange) {}

  static size_t header_callback(char* data, size_t size, size_t count, void* self) {
    return static_cast<Transfer*>(self)->header_line(std::string_view(data, size * count));
  }
  static size_t write_callback(char* data, size_t size, size_t count, void* self) {
    return static_cast<Transfer*>(self)->body_piece(reinterpret_cast<const std::byte*>(data), size * count);
  }

  // What the exchange ends with once curl_easy_perform has returned `code`.
  Result<void> finish(CURLcode code, const char* detail) {
    if (caller_error_) return std::move(*caller_error_);
    if (stopped_) return ok();
    if (!head_delivered_) {
      return code != CURLE_OK ? transfer_error(code, detail)
                              : Error("response without a header").context(kTransferMessage);
    }
    // The peer closed the connection cleanly before the declared length or the last chunk: the body has ended, and
    // the caller, who counted what it got, judges whether that is enough.
    if (code == CURLE_PARTIAL_FILE) return ok();
    if (code != CURLE_OK) return transfer_error(code, detail);
    return ok();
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
    if (equals_ignoring_case(name, "Location") && !head_.location) head_.location = std::string(value);
    if (equals_ignoring_case(name, "Content-Length")) content_lengths_.emplace_back(value);
    if (equals_ignoring_case(name, "Transfer-Encoding")) chunked_ = true;
    return line.size();
  }

  bool end_of_head() {
    long status = 0;
    curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200) return true;
    head_.status = static_cast<int>(status);
    if (auto length = declared_length(); !length) {
      caller_error_ = std::move(length.error());
      return false;
    } else {
      head_.content_length = *length;
    }
    head_delivered_ = true;
    return handle(exchange_.on_head(head_));
  }

  // Transfer-Encoding overrides Content-Length, and curl then ignores the length: so does the caller.
  Result<std::optional<std::uint64_t>> declared_length() const {
    if (chunked_ || content_lengths_.empty()) return std::optional<std::uint64_t>();
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < content_lengths_.size(); ++i) {
      const std::string& text = content_lengths_[i];
      std::uint64_t parsed = 0;
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
      if (ec != std::errc() || end != text.data() + text.size() || (i > 0 && parsed != value)) {
        return Error("invalid Content-Length header").context(kTransferMessage);
      }
      value = parsed;
    }
    return std::optional<std::uint64_t>(value);
  }

  size_t body_piece(const std::byte* data, size_t size) {
    for (size_t done = 0; done < size;) {
      const size_t piece = std::min(kPieceBytes, size - done);
      if (!handle(exchange_.on_body(std::span(data + done, piece)))) return 0;
      done += piece;
    }
    return size;
  }

  // True when the transfer goes on.
  bool handle(Result<BodyAction> action) {
    if (!action) {
      caller_error_ = std::move(action.error());
      return false;
    }
    if (*action == BodyAction::kStop) {
      stopped_ = true;
      return false;
    }
    return true;
  }

  CURL* handle_;
  HttpExchange& exchange_;
  HttpResponseHead head_;
  std::vector<std::string> content_lengths_;
  bool chunked_ = false;
  bool head_delivered_ = false;
  bool stopped_ = false;
  std::optional<Error> caller_error_;
};

class CurlTransport final : public HttpTransport {
 public:
  explicit CurlTransport(HttpTransportSettings settings) : settings_(std::move(settings)) {}
  ~CurlTransport() override {
    if (handle_ != nullptr) curl_easy_cleanup(handle_);
  }
  CurlTransport(const CurlTransport&) = delete;
  CurlTransport& operator=(const CurlTransport&) = delete;

  Result<void> set_up() {
    if (const CURLcode code = global_init(); code != CURLE_OK) return library_error(code, nullptr);
    handle_ = curl_easy_init();
    if (handle_ == nullptr) return Error("curl_easy_init failed");
    // Our roots only: the blob replaces the bundle file, and the folder compiled into Debian's libcurl
    // (/etc/ssl/certs) must be switched off explicitly or OpenSSL would search it as well.
    curl_blob roots{settings_.root_certificates.data(), settings_.root_certificates.size(), CURL_BLOB_COPY};
    const std::pair<CURLoption, long> numbers[] = {
        {CURLOPT_NOSIGNAL, 1L},
        {CURLOPT_FOLLOWLOCATION, 0L},
        {CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)},
        {CURLOPT_SSLVERSION,
         static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_3)},
        {CURLOPT_SSL_VERIFYPEER, 1L},
        {CURLOPT_SSL_VERIFYHOST, 2L},
        {CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.connect_limit.count())},
        {CURLOPT_BUFFERSIZE, static_cast<long>(kPieceBytes)},
        // An HTTPS proxy from the environment answers CONNECT with a head of its own: not the server's response.
        {CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L},
    };
    for (const auto& [option, value] : numbers) {
      if (const CURLcode code = curl_easy_setopt(handle_, option, value); code != CURLE_OK) {
        return library_error(code, nullptr);
      }
    }
    CURLcode code = curl_easy_setopt(handle_, CURLOPT_PROTOCOLS_STR, "http,https");
    if (code == CURLE_OK) code = curl_easy_setopt(handle_, CURLOPT_USERAGENT, settings_.user_agent.c_str());
    // No Accept-Encoding header: compression is never asked for.
    if (code == CURLE_OK) code = curl_easy_setopt(handle_, CURLOPT_ACCEPT_ENCODING, static_cast<char*>(nullptr));
    if (code == CURLE_OK) code = curl_easy_setopt(handle_, CURLOPT_CAINFO, static_cast<char*>(nullptr));
    if (code == CURLE_OK) code = curl_easy_setopt(handle_, CURLOPT_CAPATH, static_cast<char*>(nullptr));
    if (code == CURLE_OK) code = curl_easy_setopt(handle_, CURLOPT_CAINFO_BLOB, &roots);
    if (code == CURLE_OK) code = curl_easy_setopt(handle_, CURLOPT_ERRORBUFFER, error_text_);
    if (code != CURLE_OK) return library_error(code, nullptr);
    return ok();
  }

  Result<void> exchange(const HttpTarget& target, std::chrono::milliseconds time_limit,
                        HttpExchange& exchange) override {
    const std::string url = std::string(target.https ? "https://" : "http://") + target.host + ":" +
                            std::to_string(target.port) + target.path_and_query;
    Transfer transfer(handle_, exchange);
    error_text_[0] = '\0';
    CURLcode code = curl_easy_setopt(handle_, CURLOPT_URL, url.c_str());
    if (code == CURLE_OK) code = curl_easy_setopt(handle_, CURLOPT_TIMEOUT_MS, static_cast<long>(time_limit.count()));
    if (code == CURLE_OK) code = curl_easy_setopt(handle_, CURLOPT_HEADERFUNCTION, &Transfer::header_callback);
    if (code == CURLE_OK) code = curl_easy_setopt(handle_, CURLOPT_HEADERDATA, &transfer);
    if (code == CURLE_OK) code = curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &Transfer::write_callback);
    if (code == CURLE_OK) code = curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &transfer);
    if (code != CURLE_OK) return library_error(code, nullptr).context(kTransferMessage);
    code = curl_easy_perform(handle_);
    return transfer.finish(code, error_text_);
  }

 private:
  HttpTransportSettings settings_;
  CURL* handle_ = nullptr;
  char error_text_[CURL_ERROR_SIZE] = {};
};

}  // namespace

Result<std::unique_ptr<HttpTransport>> make_http_transport(HttpTransportSettings settings) {
  if (settings.root_certificates.find(kPemBegin) == std::string::npos) {
    return Error("no root certificate given");
  }
  auto transport = std::make_unique<CurlTransport>(std::move(settings));
  if (auto ready = transport->set_up(); !ready) return std::move(ready.error());
  return std::unique_ptr<HttpTransport>(std::move(transport));
}

}  // namespace kvr
