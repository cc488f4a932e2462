// What the two HTTP back ends (libcurl, WinHTTP) share behind platform/http_transport.h: the PEM markers of the
// roots, the reading of the declared body length, and the factory each back end defines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/error.h"
#include "platform/http_transport.h"

namespace kvr {

inline constexpr std::string_view kPemBegin = "-----BEGIN CERTIFICATE-----";
inline constexpr std::string_view kPemEnd = "-----END CERTIFICATE-----";

// The body length that the Content-Length lines of a head declare, their values given in order: none for no line.
// Several lines must all hold the same number, as a body whose end is in doubt cannot be read safely; anything else
// fails with kTransfer over "invalid Content-Length header".
std::expected<std::optional<std::uint64_t>, TransportFailure> declared_content_length(
    std::span<const std::string> values);

// True once `first` or `second` (either may be null) was requested: the transport's interrupt and an exchange's own.
inline bool stop_requested(const Interrupt* first, const Interrupt* second) {
  return (first != nullptr && first->requested()) || (second != nullptr && second->requested());
}

// How many idle connections a transport keeps for later exchanges: as many as the most exchanges the tool runs at
// once.
inline constexpr std::size_t kIdleConnections = 6;

// The back end's transport, once make_http_transport has seen a certificate in the settings. Fails with the
// library's error when it cannot be set up.
Result<std::unique_ptr<HttpTransport>> make_system_http_transport(HttpTransportSettings settings);

}  // namespace kvr
