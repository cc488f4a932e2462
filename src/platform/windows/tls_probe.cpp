// The TLS 1.2 probe over WinHTTP.
#include "platform/tls_probe.h"

#include <windows.h>

#include <winhttp.h>

#include <algorithm>
#include <climits>
#include <memory>

#include "platform/windows/system_error.h"
#include "platform/windows/wide.h"

namespace kvr {
namespace {

// Closes session, connection and request handles alike; the request, declared last, is closed
// first.
struct InternetDeleter {
  void operator()(void* handle) const { ::WinHttpCloseHandle(handle); }
};
using UniqueInternet = std::unique_ptr<void, InternetDeleter>;

// The codes a refused or failed handshake ends with, named for a system whose winhttp.dll has no message table
// (Wine's).
const char* winhttp_code_name(DWORD code) {
  // A code not listed here falls through to the generic text.
  switch (code) {
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      return "ERROR_WINHTTP_SECURE_CHANNEL_ERROR";
    case ERROR_WINHTTP_SECURE_FAILURE:
      return "ERROR_WINHTTP_SECURE_FAILURE";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "ERROR_WINHTTP_CANNOT_CONNECT";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "ERROR_WINHTTP_NAME_NOT_RESOLVED";
    case ERROR_WINHTTP_TIMEOUT:
      return "ERROR_WINHTTP_TIMEOUT";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "ERROR_WINHTTP_CONNECTION_ERROR";
    default:
      return "WinHTTP error";
  }
}

// The text comes from winhttp.dll's message table, else from the system's, else from the name
// above, so it is never empty.
Error winhttp_error(DWORD code) {
  std::string text = system_message_text(code, ::GetModuleHandleW(L"winhttp.dll"));
  if (text.empty()) text = system_message_text(code);
  if (text.empty()) text = winhttp_code_name(code);
  return Error(OsError{static_cast<int>(code), text, false});
}

// The value is taken by copy so that its address can be handed to WinHttpSetOption.
bool set_dword(HINTERNET handle, DWORD option, DWORD value) {
  return ::WinHttpSetOption(handle, option, &value, sizeof value) != FALSE;
}

}  // namespace

Result<void> probe_tls_1_2(const HttpTarget& target, const TlsProbeSettings& settings) {
  const std::wstring agent = to_wide(settings.user_agent);
  // Automatic proxy resolution is tried first; where WinHttpOpen refuses that access type, the
  // default proxy setting is used instead.
  UniqueInternet session(::WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                       WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) {
    session.reset(::WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                WINHTTP_NO_PROXY_BYPASS, 0));
  }
  // The last error is read at once, before any other call can overwrite it.
  if (!session) return winhttp_error(::GetLastError());
  // TLS 1.2 alone: what Windows 10's Schannel offers at most.
  if (!set_dword(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2)) {
    return winhttp_error(::GetLastError());
  }
  // The count is passed as milliseconds and clamped to 1..INT_MAX, so 0 or a negative limit
  // becomes 1 and 5'000'000'000 becomes INT_MAX.
  const int limit = static_cast<int>(std::clamp<long long>(settings.time_limit.count(), 1, INT_MAX));
  // The same limit applies to name resolution, connection, sending and receiving.
  if (!::WinHttpSetTimeouts(session.get(), limit, limit, limit, limit)) return winhttp_error(::GetLastError());
  const std::wstring host = to_wide(target.host);
  UniqueInternet connection(::WinHttpConnect(session.get(), host.c_str(), target.port, 0));
  if (!connection) return winhttp_error(::GetLastError());
  const wchar_t* accept_types[] = {L"*/*", nullptr};
  // A HEAD request for "/" over HTTPS: the response has no body to read, and only the handshake is
  // needed.
  UniqueInternet request(::WinHttpOpenRequest(connection.get(), L"HEAD", L"/", nullptr, WINHTTP_NO_REFERER,
                                              accept_types, WINHTTP_FLAG_SECURE));
  if (!request) return winhttp_error(::GetLastError());
  // Only the protocol is judged: the certificate is the business of the requests themselves.
  const DWORD ignored = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_CN_INVALID |
                        SECURITY_FLAG_IGNORE_CERT_DATE_INVALID | SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE;
  // No cookies, authentication or redirects: the first response ends the probe.
  const DWORD disabled = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION | WINHTTP_DISABLE_REDIRECTS;
  if (!set_dword(request.get(), WINHTTP_OPTION_SECURITY_FLAGS, ignored) ||
      !set_dword(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, disabled)) {
    return winhttp_error(::GetLastError());
  }
  // Success needs only received response headers, whatever their HTTP status; a refused handshake
  // fails one of these two calls.
  if (!::WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      !::WinHttpReceiveResponse(request.get(), nullptr)) {
    return winhttp_error(::GetLastError());
  }
  // Handles close as the unique_ptrs go out of scope, on this path and on each early return.
  return ok();
}

}  // namespace kvr
