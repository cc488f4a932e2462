// Whether a host completes a TLS 1.2 handshake. A host set to TLS 1.3 only passes every request of a current system
// and cuts off the systems whose HTTP library stops at TLS 1.2 (the WinHTTP of Windows 10): a publisher asks this of
// each host of a pack.
#pragma once

#include <chrono>
#include <string>

#include "common/error.h"
#include "platform/http_transport.h"

namespace kvr {

struct TlsProbeSettings {
  std::string user_agent;
  // Bounds the connection and the handshake together.
  std::chrono::milliseconds time_limit = std::chrono::seconds(30);
};

// Connects to `target` (an https target; its path is not used) with TLS 1.2 as the only protocol version offered and
// returns once the handshake is done. The certificate is not judged here, only the protocol: every real request of
// the tool judges it. Linux: libcurl connects and stops after the handshake (CURLOPT_CONNECT_ONLY), sending no request.
// Windows: WinHTTP with WINHTTP_OPTION_SECURE_PROTOCOLS holding TLS 1.2 alone sends a HEAD request for "/" and reads
// its head. Fails with the library's description of the failed connection or handshake.
Result<void> probe_tls_1_2(const HttpTarget& target, const TlsProbeSettings& settings);

}  // namespace kvr
