// Fuzz target: the URL parser must never crash, and what it accepts must be a fixed point: the serialization of a
// parsed URL parses again to the same serialization, and it is pure ASCII (a request line can carry it as is).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "network/url.h"

namespace {

void check_round_trip(const kvr::Result<kvr::Url>& url) {
  if (!url) return;
  const std::string href = url->href();
  if (!std::ranges::all_of(href, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) std::abort();
  const kvr::Result<kvr::Url> again = kvr::parse_url(href);
  if (!again || again->href() != href) std::abort();
  // The origin and the getters must hold up on anything the parser accepted.
  if (again->origin().serialize() != url->origin().serialize()) std::abort();
  (void)url->host_port();
  (void)url->search();
  (void)url->hash();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const kvr::Url base = *kvr::parse_url("https://user:pw@example.org:8443/a/b/c?q#f");
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_round_trip(kvr::parse_url(text));
  check_round_trip(kvr::parse_url(text, &base));
  return 0;
}
