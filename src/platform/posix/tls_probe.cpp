// The TLS 1.2 probe over libcurl.
#include "platform/tls_probe.h"

#include <curl/curl.h>

#include <memory>

namespace kvr {
namespace {

// Lets the unique_ptr below free the easy handle with curl_easy_cleanup on every return path.
struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

Error curl_error(CURLcode code, const char* detail) {
  // The error buffer's text is preferred when libcurl filled it, else the generic text for the
  // code; the code's number is appended either way.
  std::string text = (detail != nullptr && detail[0] != '\0') ? detail : curl_easy_strerror(code);
  return Error(text + " (curl error " + std::to_string(static_cast<int>(code)) + ")");
}

}  // namespace

Result<void> probe_tls_1_2(const HttpTarget& target, const TlsProbeSettings& settings) {
  // Reference counted by libcurl: the transport's own initialisation is not disturbed.
  static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
  // The static is initialised once, on the first probe, and its result is kept, so a failed global
  // init fails every later probe too.
  if (initialised != CURLE_OK) return curl_error(initialised, nullptr);
  const std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
  if (!handle) return Error("curl_easy_init failed");
  // Zero-filled so an unused buffer reads as empty in curl_error; libcurl writes into it during
  // perform.
  char detail[CURL_ERROR_SIZE] = {};
  const std::string url = "https://" + target.host + ":" + std::to_string(target.port) + "/";
  const long limit = static_cast<long>(settings.time_limit.count());
  CURLcode code = curl_easy_setopt(handle.get(), CURLOPT_URL, url.c_str());
  if (code == CURLE_OK) code = curl_easy_setopt(handle.get(), CURLOPT_ERRORBUFFER, detail);
  if (code == CURLE_OK) code = curl_easy_setopt(handle.get(), CURLOPT_NOSIGNAL, 1L);
  // Perform then stops once the connection and the TLS handshake succeed, with no request sent.
  if (code == CURLE_OK) code = curl_easy_setopt(handle.get(), CURLOPT_CONNECT_ONLY, 1L);
  if (code == CURLE_OK) {
    // Minimum and maximum are both 1.2, so a server that cannot speak exactly TLS 1.2 fails the
    // handshake.
    code =
        curl_easy_setopt(handle.get(), CURLOPT_SSLVERSION,
                         static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_2));
  }
  // Only the protocol is judged: the certificate is the business of the requests themselves.
  if (code == CURLE_OK) code = curl_easy_setopt(handle.get(), CURLOPT_SSL_VERIFYPEER, 0L);
  if (code == CURLE_OK) code = curl_easy_setopt(handle.get(), CURLOPT_SSL_VERIFYHOST, 0L);
  if (code == CURLE_OK) code = curl_easy_setopt(handle.get(), CURLOPT_CONNECTTIMEOUT_MS, limit);
  if (code == CURLE_OK) code = curl_easy_setopt(handle.get(), CURLOPT_TIMEOUT_MS, limit);
  if (code == CURLE_OK) code = curl_easy_setopt(handle.get(), CURLOPT_USERAGENT, settings.user_agent.c_str());
  if (code != CURLE_OK) return curl_error(code, nullptr);
  if (code = curl_easy_perform(handle.get()); code != CURLE_OK) return curl_error(code, detail);
  return ok();
}

}  // namespace kvr
