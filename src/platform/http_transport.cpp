/*
 * Holds the back-end-neutral transport code. It merges repeated Content-Length values into one
 * length, and it checks the settings for a PEM begin marker before passing them to the platform
 * factory.
 */
#include "platform/http_transport.h"

#include <charconv>
#include <utility>

#include "platform/http_back_end.h"

namespace kvr {

std::expected<std::optional<std::uint64_t>, TransportFailure> declared_content_length(
    std::span<const std::string> values) {
  std::optional<std::uint64_t> length;
  for (const std::string& text : values) {
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars takes no sign or whitespace, and the end check refuses trailing bytes. A value
    // unequal to an earlier one also fails.
    if (ec != std::errc() || end != text.data() + text.size() || (length && *length != value)) {
      return std::unexpected(TransportFailure{TransportFailureKind::kTransfer, Error("invalid Content-Length header")});
    }
    length = value;
  }
  return length;
}

Result<std::unique_ptr<HttpTransport>> make_http_transport(HttpTransportSettings settings) {
  // Only the presence of the begin marker is checked here.
  if (settings.root_certificates.find(kPemBegin) == std::string::npos) return Error("no root certificate given");
  return make_system_http_transport(std::move(settings));
}

}  // namespace kvr
