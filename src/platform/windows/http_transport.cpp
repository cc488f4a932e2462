// The HTTP transport over WinHTTP (synchronous mode), with the server's certificate chain checked by our own chain
// engine whose only roots are the embedded ones.
#include "platform/http_transport.h"

#include <windows.h>

#include <wincrypt.h>
#include <winhttp.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/ascii.h"
#include "platform/http_back_end.h"
#include "platform/windows/blocking_calls.h"
#include "platform/windows/system_error.h"
#include "platform/windows/system_trust_report.h"
#include "platform/windows/wide.h"

namespace kvr {
namespace {

using Clock = std::chrono::steady_clock;

// Wine's winhttp.dll carries no message table, and Windows' may lack a text: the codes we can meet keep a name.
const char* winhttp_code_name(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
      return "ERROR_WINHTTP_TIMEOUT";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "ERROR_WINHTTP_NAME_NOT_RESOLVED";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "ERROR_WINHTTP_CANNOT_CONNECT";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "ERROR_WINHTTP_CONNECTION_ERROR";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "ERROR_WINHTTP_INVALID_SERVER_RESPONSE";
    case ERROR_WINHTTP_SECURE_FAILURE:
      return "ERROR_WINHTTP_SECURE_FAILURE";
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      return "ERROR_WINHTTP_SECURE_CHANNEL_ERROR";
    case ERROR_WINHTTP_SECURE_INVALID_CA:
      return "ERROR_WINHTTP_SECURE_INVALID_CA";
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
      return "ERROR_WINHTTP_SECURE_CERT_CN_INVALID";
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
      return "ERROR_WINHTTP_SECURE_CERT_DATE_INVALID";
    case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED:
      return "ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED";
    case ERROR_WINHTTP_INVALID_OPTION:
      return "ERROR_WINHTTP_INVALID_OPTION";
    case ERROR_WINHTTP_INCORRECT_HANDLE_STATE:
      return "ERROR_WINHTTP_INCORRECT_HANDLE_STATE";
    default:
      return nullptr;
  }
}

// The system's text for `code`: WinHTTP's codes from winhttp.dll's table, the others from the system's.
std::string code_text(DWORD code) {
  const HMODULE module =
      (code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST) ? ::GetModuleHandleW(L"winhttp.dll") : nullptr;
  std::string text = system_message_text(code, module);
  if (text.empty()) {
    const char* name = winhttp_code_name(code);
    text = name != nullptr ? name : "unknown system error";
  }
  return text;
}

// CryptoAPI's codes and flags are documented in hexadecimal.
std::string hex(DWORD value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%lx", static_cast<unsigned long>(value));
  return text;
}

Error library_error(DWORD code) { return Error(OsError{static_cast<int>(code), code_text(code), false}); }

TransportFailureKind failure_kind(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT:  // Wine reports a receive timeout with the socket's own code
      return TransportFailureKind::kTimeLimit;
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return TransportFailureKind::kConnect;
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
      return TransportFailureKind::kCertificate;
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED:
      return TransportFailureKind::kTls;
    default:
      return TransportFailureKind::kTransfer;
  }
}

// WinHTTP's failure, sorted; the system's text is the cause.
std::unexpected<TransportFailure> transfer_failure(DWORD code) {
  return std::unexpected(TransportFailure{failure_kind(code), library_error(code)});
}

std::unexpected<TransportFailure> last_transfer_failure() { return transfer_failure(::GetLastError()); }

std::unexpected<TransportFailure> failed(TransportFailureKind kind, std::optional<Error> cause = std::nullopt) {
  return std::unexpected(TransportFailure{kind, std::move(cause)});
}

class UniqueInternet {
 public:
  explicit UniqueInternet(HINTERNET handle = nullptr) : handle_(handle) {}
  UniqueInternet(UniqueInternet&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  UniqueInternet& operator=(UniqueInternet&& other) noexcept {
    if (this != &other) {
      close();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  ~UniqueInternet() { close(); }
  HINTERNET get() const { return handle_; }

 private:
  void close() {
    if (handle_ != nullptr) ::WinHttpCloseHandle(handle_);
    handle_ = nullptr;
  }

  HINTERNET handle_;
};

class UniqueStore {
 public:
  explicit UniqueStore(HCERTSTORE store = nullptr) : store_(store) {}
  UniqueStore(const UniqueStore&) = delete;
  UniqueStore& operator=(const UniqueStore&) = delete;
  ~UniqueStore() {
    if (store_ != nullptr) ::CertCloseStore(store_, 0);
  }
  HCERTSTORE get() const { return store_; }

 private:
  HCERTSTORE store_;
};

struct CertificateDeleter {
  void operator()(const CERT_CONTEXT* certificate) const { ::CertFreeCertificateContext(certificate); }
};
using UniqueCertificate = std::unique_ptr<const CERT_CONTEXT, CertificateDeleter>;

// A request handle that the certificate check, a deadline or a stop may close while a call on it is pending, from
// the status callback or from the calling thread: closed once, and never used by us once closed.
class RequestHandle {
 public:
  explicit RequestHandle(HINTERNET handle) : handle_(handle) {}
  RequestHandle(const RequestHandle&) = delete;
  RequestHandle& operator=(const RequestHandle&) = delete;
  ~RequestHandle() { close(); }
  HINTERNET get() const { return handle_; }
  // A pending WinHTTP call on the handle then fails.
  void close() {
    std::lock_guard lock(mutex_);
    if (!closed_ && handle_ != nullptr) ::WinHttpCloseHandle(handle_);
    closed_ = true;
  }
  // Closes the handle and the connection under it, for a response left unread: WinHTTP must not keep the socket,
  // and the server's unread bytes, for a later request. Keep-alive is turned off before the handle goes, so that
  // the connection is closed rather than pooled.
  void close_with_connection() {
    std::lock_guard lock(mutex_);
    if (!closed_ && handle_ != nullptr) {
      DWORD disabled = WINHTTP_DISABLE_KEEP_ALIVE;
      ::WinHttpSetOption(handle_, WINHTTP_OPTION_DISABLE_FEATURE, &disabled, sizeof disabled);
      ::WinHttpCloseHandle(handle_);
    }
    closed_ = true;
  }

 private:
  std::mutex mutex_;
  HINTERNET handle_;
  bool closed_ = false;
};

bool set_dword(HINTERNET handle, DWORD option, DWORD value) {
  return ::WinHttpSetOption(handle, option, &value, sizeof value) != FALSE;
}

int milliseconds_left(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

// A header as text, or nothing when the response has none.
std::optional<std::wstring> query_text(HINTERNET request, DWORD level) {
  DWORD bytes = 0;
  ::WinHttpQueryHeaders(request, level, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &bytes,
                        WINHTTP_NO_HEADER_INDEX);
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
  std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  if (!::WinHttpQueryHeaders(request, level, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &bytes,
                             WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  text.resize(bytes / sizeof(wchar_t));
  return text;
}

std::string_view trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// The value of every Content-Length line of the head, in order.
std::vector<std::string> content_lengths(HINTERNET request) {
  std::vector<std::string> values;
  const std::optional<std::wstring> raw = query_text(request, WINHTTP_QUERY_RAW_HEADERS_CRLF);
  if (!raw) {
    if (auto single = query_text(request, WINHTTP_QUERY_CONTENT_LENGTH)) values.push_back(from_wide(*single));
    return values;
  }
  const std::string head = from_wide(*raw);
  std::string_view rest = head;
  while (!rest.empty()) {
    const std::size_t end = rest.find("\r\n");
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && ascii_equal_ignoring_case(trim(line.substr(0, colon)), "Content-Length")) {
      values.emplace_back(trim(line.substr(colon + 1)));
    }
  }
  return values;
}

bool proxy_wants_login(HINTERNET request) {
  DWORD status = 0;
  DWORD size = sizeof status;
  return ::WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX) &&
         status == HTTP_STATUS_PROXY_AUTH_REQ;
}

std::expected<HttpResponseHead, TransportFailure> read_head(HINTERNET request) {
  HttpResponseHead head;
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    return last_transfer_failure();
  }
  head.status = static_cast<int>(status);
  if (auto location = query_text(request, WINHTTP_QUERY_LOCATION)) head.location = from_wide(*location);
  // Transfer-Encoding overrides Content-Length: the length is then not the body's.
  // WinHTTP answers a query for the Content-Length with the first of several, so every one is read from the raw head.
  if (!query_text(request, WINHTTP_QUERY_TRANSFER_ENCODING)) {
    auto length = declared_content_length(content_lengths(request));
    if (!length) return std::unexpected(std::move(length.error()));
    head.content_length = *length;
  }
  return head;
}

// Our roots and the chain engine that trusts only them. Shared with the calls of each exchange, which may outlive
// the transport (BlockingCalls).
struct Trust {
  Trust() = default;
  Trust(const Trust&) = delete;
  Trust& operator=(const Trust&) = delete;
  ~Trust() {
    if (engine != nullptr) ::CertFreeCertificateChainEngine(engine);
  }
  std::unique_ptr<UniqueStore> roots;
  HCERTCHAINENGINE engine = nullptr;
};

// Proves the server's certificate chain up to one of our roots, and the host's name in it. A refusal is a
// kCertificate failure with this error as its cause.
Result<void> verify_server(const Trust& trust, HINTERNET request, const std::string& host) {
  const CERT_CONTEXT* raw = nullptr;
  DWORD size = sizeof raw;
  if (!::WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &raw, &size) || raw == nullptr) {
    return library_error(::GetLastError());
  }
  const UniqueCertificate certificate(raw);
  const UniqueChain chain = server_chain(trust.engine, certificate.get());
  if (!chain) return library_error(::GetLastError());
  // A chain that Windows trusts through a root of its store is the mark of a program re-signing HTTPS: said so, for
  // the message only.
  const std::wstring name = server_name(host);
  const auto refused = [&](std::string message) {
    if (auto root = root_trusted_by_windows(certificate.get(), name)) return Error(inspected_https_text(*root));
    return Error(std::move(message));
  };
  // The SSL policy alone is not enough: Wine's passes a partial chain. Require a clean status and our anchor.
  if (chain->TrustStatus.dwErrorStatus != CERT_TRUST_NO_ERROR) {
    return refused("untrusted certificate chain (trust status " + hex(chain->TrustStatus.dwErrorStatus) + ")");
  }
  const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
  const CERT_CONTEXT* anchor = simple->rgpElement[simple->cElement - 1]->pCertContext;
  const CERT_CONTEXT* found =
      ::CertFindCertificateInStore(trust.roots->get(), X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, anchor, nullptr);
  if (found == nullptr) return refused("certificate chain does not end at a trusted root");
  ::CertFreeCertificateContext(found);

  const std::optional<DWORD> policy_error = ssl_policy_error(chain.get(), name, 0);
  if (!policy_error) return library_error(::GetLastError());
  if (*policy_error == static_cast<DWORD>(CERT_E_CN_NO_MATCH)) {
    return Error("certificate not issued for " + host);
  }
  if (*policy_error != 0) {
    return Error("certificate refused by the TLS policy (" + hex(*policy_error) + ")");
  }
  return ok();
}

// The transport's interrupt or an exchange's own, as one, for BlockingCalls.
class EitherStop final : public Interrupt {
 public:
  EitherStop(const Interrupt* first, const Interrupt* second) : first_(first), second_(second) {}
  bool requested() const override { return stop_requested(first_, second_); }
  void enter_critical() override {}
  void leave_critical() override {}

 private:
  const Interrupt* first_;
  const Interrupt* second_;
};

// What the blocking calls of one exchange use and find, shared between the calling thread and BlockingCalls' thread.
struct ExchangeState {
  ExchangeState(std::shared_ptr<const Trust> trust, std::string host, UniqueInternet connection, HINTERNET request)
      : trust(std::move(trust)), host(std::move(host)), connection(std::move(connection)), request(request) {}

  std::shared_ptr<const Trust> trust;
  std::string host;
  UniqueInternet connection;
  RequestHandle request;
  // The status callback's check of the server, on the thread of WinHttpSendRequest.
  bool passed = false;
  std::optional<Error> refused;
  // The last call's result: whether it succeeded, the error code it left, the bytes it read into `buffer`.
  bool succeeded = false;
  DWORD failure = 0;
  DWORD read = 0;
  std::unique_ptr<std::byte[]> buffer;
  // Set once the body was read to its end: only then may the connection serve a later request.
  bool read_to_end = false;
};

class WinHttpTransport final : public HttpTransport {
 public:
  explicit WinHttpTransport(HttpTransportSettings settings) : settings_(std::move(settings)) {}
  WinHttpTransport(const WinHttpTransport&) = delete;
  WinHttpTransport& operator=(const WinHttpTransport&) = delete;

  Result<void> set_up() {
    if (auto loaded = load_roots(); !loaded) return loaded;
    if (auto made = make_engine(); !made) return made;
    const std::wstring agent = to_wide(settings_.user_agent);
    // The system's proxy settings apply (Windows 8.1 and later); the tool configures none of its own.
    session_ = UniqueInternet(::WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                            WINHTTP_NO_PROXY_BYPASS, 0));
    if (session_.get() == nullptr) {
      session_ = UniqueInternet(::WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                              WINHTTP_NO_PROXY_BYPASS, 0));
    }
    if (session_.get() == nullptr) return library_error(::GetLastError());
    // TLS 1.3 exists in Schannel only from Windows 11; older systems refuse the mask and get TLS 1.2 alone.
    if (!set_dword(session_.get(), WINHTTP_OPTION_SECURE_PROTOCOLS,
                   WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3) &&
        !set_dword(session_.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2)) {
      return library_error(::GetLastError());
    }
    if (!set_dword(session_.get(), WINHTTP_OPTION_REDIRECT_POLICY, WINHTTP_OPTION_REDIRECT_POLICY_NEVER)) {
      return library_error(::GetLastError());
    }
    // As many connections to one server as the tool runs exchanges at once. A system that refuses the option keeps
    // its own limit, which only makes exchanges wait for each other.
    (void)set_dword(session_.get(), WINHTTP_OPTION_MAX_CONNS_PER_SERVER, static_cast<DWORD>(kIdleConnections));
    return ok();
  }

  TransportResult exchange(const HttpTarget& target, std::chrono::milliseconds time_limit, HttpExchange& exchange,
                           const Interrupt* stop) override {
    const Clock::time_point deadline = Clock::now() + time_limit;
    auto opened = open_request(target, deadline);
    if (!opened) return std::unexpected(std::move(opened.error()));
    const std::shared_ptr<ExchangeState> state = std::move(*opened);
    const EitherStop either(settings_.interrupt, stop);
    TransportResult result = run_exchange(target, time_limit, deadline, exchange, state, either);
    // Only a connection whose response was read to its end goes back to WinHTTP's pool.
    if (!state->read_to_end) state->request.close_with_connection();
    return result;
  }

 private:
  TransportResult run_exchange(const HttpTarget& target, std::chrono::milliseconds time_limit,
                               Clock::time_point deadline, HttpExchange& exchange,
                               const std::shared_ptr<ExchangeState>& state, const Interrupt& stop) {
    // The chain and the name are proven once the handshake is done and before the request is written: a server we
    // do not trust never receives it.
    if (target.https &&
        ::WinHttpSetStatusCallback(state->request.get(), &check_before_sending, WINHTTP_CALLBACK_FLAG_SEND_REQUEST,
                                   0) == WINHTTP_INVALID_STATUS_CALLBACK) {
      return failed(TransportFailureKind::kTransfer, library_error(::GetLastError()));
    }
    BlockingCalls calls;
    const BlockingCalls::Outcome head = calls.run(
        [state] {
          state->succeeded =
              ::WinHttpSendRequest(state->request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0,
                                   0, reinterpret_cast<DWORD_PTR>(state.get())) &&
              ::WinHttpReceiveResponse(state->request.get(), nullptr);
          state->failure = state->succeeded ? 0 : ::GetLastError();
        },
        deadline, &stop);
    if (head != BlockingCalls::Outcome::kDone) return abandon(*state, head);
    // Our refusal comes first, whatever the calls said after the handle was closed under them.
    if (state->refused) return failed(TransportFailureKind::kCertificate, std::move(*state->refused));
    if (!state->succeeded) return transfer_failure(state->failure);
    // The proxy of the system's settings wants credentials, which the tool never gives (automatic logon is off). Its
    // answer comes before any server could show a certificate, and only its status is read.
    if (proxy_wants_login(state->request.get())) {
      return failed(
          TransportFailureKind::kConnect,
          Error("le proxy des reglages de Windows demande une identification, que cet outil ne donne pas (HTTP 407)"));
    }
    // No byte of the response is used before the chain and the name are proven, should the callback not have run.
    if (target.https && !state->passed) {
      if (auto trusted = verify_server(*trust_, state->request.get(), target.host); !trusted) {
        return failed(TransportFailureKind::kCertificate, std::move(trusted.error()));
      }
    }
    auto response = read_head(state->request.get());
    if (!response) return std::unexpected(std::move(response.error()));
    if (exchange.on_head(*response) == BodyAction::kStop) return {};
    return read_body(state, calls, time_limit, exchange, stop);
  }

  Result<void> load_roots() {
    trust_->roots = std::make_unique<UniqueStore>(
        ::CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr));
    if (trust_->roots->get() == nullptr) return library_error(::GetLastError());
    const std::string_view pem = settings_.root_certificates;
    int added = 0;
    for (std::size_t begin = pem.find(kPemBegin); begin != std::string_view::npos;
         begin = pem.find(kPemBegin, begin + 1)) {
      const std::size_t end = pem.find(kPemEnd, begin);
      if (end == std::string_view::npos) break;
      const std::string block(pem.substr(begin, end + kPemEnd.size() - begin));
      DWORD size = 0;
      if (!::CryptStringToBinaryA(block.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr)) {
        return library_error(::GetLastError());
      }
      std::string der(size, '\0');
      if (!::CryptStringToBinaryA(block.c_str(), 0, CRYPT_STRING_BASE64HEADER, reinterpret_cast<BYTE*>(der.data()),
                                  &size, nullptr, nullptr) ||
          !::CertAddEncodedCertificateToStore(trust_->roots->get(), X509_ASN_ENCODING,
                                              reinterpret_cast<const BYTE*>(der.data()), size, CERT_STORE_ADD_ALWAYS,
                                              nullptr)) {
        return library_error(::GetLastError());
      }
      ++added;
    }
    if (added == 0) return Error("no root certificate given");
    return ok();
  }

  // An engine that ignores the system's Root and TrustedPeople stores: only our self-signed roots anchor a chain.
  Result<void> make_engine() {
    CERT_CHAIN_ENGINE_CONFIG config{};
    // Up to hExclusiveTrustedPeople: the Windows 7 layout. Wine refuses the full size of newer headers.
    config.cbSize = offsetof(CERT_CHAIN_ENGINE_CONFIG, dwExclusiveFlags);
    config.hExclusiveRoot = trust_->roots->get();
    config.dwFlags = CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL;
    if (!::CertCreateCertificateChainEngine(&config, &trust_->engine)) return library_error(::GetLastError());
    return ok();
  }

  std::expected<std::shared_ptr<ExchangeState>, TransportFailure> open_request(const HttpTarget& target,
                                                                               Clock::time_point deadline) {
    const std::wstring host = to_wide(target.host);
    UniqueInternet connection(::WinHttpConnect(session_.get(), host.c_str(), target.port, 0));
    if (connection.get() == nullptr) return last_transfer_failure();
    const std::wstring path = to_wide(target.path_and_query);
    const wchar_t* accept_types[] = {L"*/*", nullptr};
    // The path is already percent-encoded by our URL parser: WinHTTP must send it as it is.
    const DWORD flags =
        (target.https ? WINHTTP_FLAG_SECURE : 0) | WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY;
    const HINTERNET opened =
        ::WinHttpOpenRequest(connection.get(), L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER, accept_types, flags);
    if (opened == nullptr) return last_transfer_failure();
    auto state = std::make_shared<ExchangeState>(trust_, target.host, std::move(connection), opened);
    RequestHandle* request = &state->request;
    const int left = milliseconds_left(deadline);
    const int connect = static_cast<int>(std::min<long long>(left, settings_.connect_limit.count()));
    // No cookies kept, no automatic logon to a server that asks for credentials, no redirect of WinHTTP's own.
    // Keep-alive stays on: a response left unread ends its connection in exchange().
    const DWORD disabled = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION | WINHTTP_DISABLE_REDIRECTS;
    if (left == 0) return failed(TransportFailureKind::kTimeLimit);
    if (!::WinHttpSetTimeouts(request->get(), left, connect, left, left) ||
        !set_dword(request->get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, static_cast<DWORD>(left)) ||
        !set_dword(request->get(), WINHTTP_OPTION_DISABLE_FEATURE, disabled)) {
      return failed(TransportFailureKind::kTransfer, library_error(::GetLastError()));
    }
    // Schannel would judge the root against the system store; our engine judges it instead, and the name with it
    // (verify_server, before the request is written), so that a refusal reads the same on Windows and under Wine,
    // whose Schannel reports a wrong name as a failed handshake. Schannel still checks the validity dates, as our
    // chain does. No client certificate is ever offered.
    if (target.https &&
        (!set_dword(request->get(), WINHTTP_OPTION_SECURITY_FLAGS,
                    SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_CN_INVALID) ||
         !::WinHttpSetOption(request->get(), WINHTTP_OPTION_CLIENT_CERT_CONTEXT, WINHTTP_NO_CLIENT_CERT_CONTEXT, 0))) {
      return failed(TransportFailureKind::kTransfer, library_error(::GetLastError()));
    }
    return state;
  }

  // Runs on the thread of WinHttpSendRequest, once the TLS handshake is done and before the request is written. A
  // refusal closes the handle there: by WinHTTP's documentation the pending send then fails and nothing is sent.
  static void CALLBACK check_before_sending(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID, DWORD) {
    if (status != WINHTTP_CALLBACK_STATUS_SENDING_REQUEST || context == 0) return;
    auto& state = *reinterpret_cast<ExchangeState*>(context);
    if (state.refused) return;
    auto trusted = verify_server(*state.trust, handle, state.host);
    // Behind a proxy the callback also fires for the proxy's own exchange (the tunnel's request), where the server's
    // certificate cannot be asked for yet: not a refusal. The check runs again before the request proper, and once more
    // after the response if it never could.
    if (!trusted && trusted.error().os_error() &&
        trusted.error().os_error()->code == static_cast<int>(ERROR_WINHTTP_INCORRECT_HANDLE_STATE)) {
      return;
    }
    state.passed = trusted.has_value();
    if (!trusted) {
      state.refused = std::move(trusted.error());
      state.request.close();
    }
  }

  // Leaves a call that is still running: closing its request ends it on Windows, and nothing here uses it again.
  static std::unexpected<TransportFailure> abandon(ExchangeState& state, BlockingCalls::Outcome outcome) {
    state.request.close();
    if (outcome == BlockingCalls::Outcome::kStopped) return failed(TransportFailureKind::kStopped);
    return failed(TransportFailureKind::kTimeLimit);
  }

  TransportResult read_body(const std::shared_ptr<ExchangeState>& state, BlockingCalls& calls,
                            std::chrono::milliseconds time_limit, HttpExchange& exchange, const Interrupt& stop) {
    state->buffer.reset(new std::byte[kBodyPieceBytes]);
    // Each wait for data gets the whole limit: a slow line may take longer than it for the body, a stalled one not.
    const auto wait = std::clamp<long long>(time_limit.count(), 1, INT_MAX);
    if (!set_dword(state->request.get(), WINHTTP_OPTION_RECEIVE_TIMEOUT, static_cast<DWORD>(wait))) {
      return failed(TransportFailureKind::kTransfer, library_error(::GetLastError()));
    }
    for (;;) {
      const BlockingCalls::Outcome read = calls.run(
          [state] {
            state->read = 0;
            state->succeeded = ::WinHttpReadData(state->request.get(), state->buffer.get(),
                                                 static_cast<DWORD>(kBodyPieceBytes), &state->read) != FALSE;
            state->failure = state->succeeded ? 0 : ::GetLastError();
          },
          Clock::time_point::max(), &stop);
      if (read != BlockingCalls::Outcome::kDone) return abandon(*state, read);
      if (!state->succeeded) return transfer_failure(state->failure);
      // The end of the body, also when the server closed the connection before the declared length: the caller
      // counts what it got.
      if (state->read == 0) {
        state->read_to_end = true;
        return {};
      }
      if (exchange.on_body(std::span<const std::byte>(state->buffer.get(), state->read)) == BodyAction::kStop) {
        return {};
      }
    }
  }

  HttpTransportSettings settings_;
  std::shared_ptr<Trust> trust_ = std::make_shared<Trust>();
  UniqueInternet session_;
};

}  // namespace

Result<std::unique_ptr<HttpTransport>> make_system_http_transport(HttpTransportSettings settings) {
  auto transport = std::make_unique<WinHttpTransport>(std::move(settings));
  if (auto ready = transport->set_up(); !ready) return std::move(ready.error());
  return std::unique_ptr<HttpTransport>(std::move(transport));
}

}  // namespace kvr
