// The host of a URL as the WHATWG URL Standard defines it: its kinds, the host parser (domains through domain to
// ASCII, IPv4 in every number form, IPv6, opaque hosts of non-special URLs) and the host serializer.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"

namespace kvr {

enum class HostKind {
  kDomain,  // an ASCII domain, lower case, after domain to ASCII
  kIpv4,
  kIpv6,
  kOpaque,  // the host of a non-special URL, percent-encoded
  kEmpty,   // the empty host of "file:///" and of non-special URLs such as "sc://"
};

// A parsed host. Only the field of its kind is meaningful; the others stay zero or empty, so that two hosts are
// equal exactly when their kinds and values are.
struct Host {
  HostKind kind = HostKind::kEmpty;
  std::string name;                     // kDomain and kOpaque
  std::uint32_t ipv4 = 0;               // kIpv4
  std::array<std::uint16_t, 8> ipv6{};  // kIpv6, the eight 16-bit pieces, first piece first

  // The host serializer: dotted decimal for IPv4, the compressed form in brackets for IPv6 ("[::1]"), the name
  // otherwise, "" for the empty host.
  std::string serialize() const;

  friend bool operator==(const Host&, const Host&) = default;
};

// The host parser. `input` is the host text of a URL as written (UTF-8, still percent-encoded). `is_opaque` is true
// for non-special URLs, whose hosts other than IPv6 are kept as opaque text. Errors: "invalid IPv6 address",
// "invalid IPv4 address", "forbidden host code point", "invalid domain" (domain to ASCII refused it), or the
// platform's own error from domain to ASCII.
Result<Host> parse_host(std::string_view input, bool is_opaque);

}  // namespace kvr
