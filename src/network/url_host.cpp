/*
 * Parses and serializes URL hosts. parse_host sends bracketed text to the IPv6 parser. Other text
 * takes one of two routes: with is_opaque, a forbidden-code-point check and C0 percent-encoding;
 * otherwise percent-decoding, domain to ASCII and the forbidden-domain check. A name whose last
 * label is a number is then parsed as IPv4 instead. Host::serialize turns each kind back into text
 * and compresses the longest IPv6 zero run.
 */
#include "network/url_host.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <vector>

#include "common/ascii.h"
#include "common/utf8.h"
#include "network/url_encoding.h"
#include "platform/idna.h"

namespace kvr {
namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex_digit(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hex_digit_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  // Called only on hex digits: OR-ing 0x20 lower-cases 'A' to 'F', so 'C' (0x43) becomes 'c' and
  // yields 12.
  return (c | 0x20) - 'a' + 10;
}

bool is_forbidden_host_code_point(char c) {
  switch (c) {
    case '\0':
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_code_point(char c) {
  const auto byte = static_cast<unsigned char>(c);
  // The domain set is the host set plus C0 controls, '%' and DEL (0x7F).
  return is_forbidden_host_code_point(c) || byte <= 0x1F || c == '%' || byte == 0x7F;
}

// At least one part is always returned: "" gives [""] and "a." gives ["a", ""], which the callers
// rely on when they read parts.back().
std::vector<std::string_view> split_on_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

// Values past 2^32 all fail the same way, so the number saturates instead of overflowing.
constexpr std::uint64_t kIpv4NumberCap = std::uint64_t{1} << 40;

// The IPv4 number parser: decimal, "0x" hexadecimal, or octal with a leading "0"; a bare prefix is zero.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  int radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (const char c : input) {
    int digit = -1;
    if (radix == 16 && is_ascii_hex_digit(c)) digit = hex_digit_value(c);
    if (radix != 16 && is_ascii_digit(c) && c - '0' < radix) digit = c - '0';
    if (digit < 0) return std::nullopt;
    // With radix at most 16, 2^40 times 16 stays far below 2^64, so no step can wrap; a label such
    // as "99999999999999999999" stays at 2^40 and is still refused.
    value = std::min(value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit), kIpv4NumberCap);
  }
  return value;
}

// Whether a domain is meant as an IPv4 address: its last label (ignoring one trailing dot) is a number.
bool ends_in_a_number(std::string_view domain) {
  std::vector<std::string_view> parts = split_on_dots(domain);
  // One trailing dot is ignored, so "a.1." ends in "1"; an empty domain has only an empty label
  // and is not numeric.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  // An all-decimal label counts even when it is too large; otherwise a label such as "0x1F"
  // counts, but "foo" and "0x1G" do not, so "example.com" stays a domain.
  if (!last.empty() && std::ranges::all_of(last, is_ascii_digit)) return true;
  return parse_ipv4_number(last).has_value();
}

Result<Host> parse_ipv4(std::string_view input) {
  std::vector<std::string_view> parts = split_on_dots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return Error("invalid IPv4 address");
  std::vector<std::uint64_t> numbers;
  for (const std::string_view part : parts) {
    const std::optional<std::uint64_t> number = parse_ipv4_number(part);
    if (!number) return Error("invalid IPv4 address");
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return Error("invalid IPv4 address");
  }
  // The last number fills every byte the parts before it left: "1.65535" is 1.0.255.255.
  const std::uint64_t last = numbers.back();
  if (last >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return Error("invalid IPv4 address");
  std::uint64_t address = last;
  // Earlier numbers take the top bytes: "192.168.1" is 192<<24 plus 168<<16 plus 1, which is
  // 192.168.0.1.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  Host host;
  host.kind = HostKind::kIpv4;
  host.ipv4 = static_cast<std::uint32_t>(address);
  return host;
}

// The IPv6 parser of the standard, step by step: eight pieces, one "::" compression, an optional dotted IPv4 tail.
Result<Host> parse_ipv6(std::string_view input) {
  const Error invalid("invalid IPv6 address");
  std::array<std::uint16_t, 8> address{};
  std::size_t piece_index = 0;
  std::optional<std::size_t> compress;
  std::size_t pointer = 0;
  const auto at = [&](std::size_t i) { return i < input.size() ? input[i] : '\0'; };
  const auto at_end = [&] { return pointer >= input.size(); };

  // A leading ':' must be "::"; for "::1" the 1 is then written at index 1, and the compression
  // step later moves it to index 7.
  if (at(pointer) == ':') {
    if (at(pointer + 1) != ':') return invalid;
    pointer += 2;
    ++piece_index;
    compress = piece_index;
  }
  while (!at_end()) {
    if (piece_index == 8) return invalid;
    if (at(pointer) == ':') {
      if (compress) return invalid;
      ++pointer;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // At most four hex digits form a piece; a fifth is left unread and then fails as an unexpected
    // character, so "12345::" is invalid.
    while (length < 4 && !at_end() && is_ascii_hex_digit(at(pointer))) {
      value = value * 0x10 + static_cast<unsigned>(hex_digit_value(at(pointer)));
      ++pointer;
      ++length;
    }
    // A '.' after digits means those digits began an IPv4 tail, so the pointer is rewound to read
    // them again as decimal.
    if (at(pointer) == '.' && !at_end()) {
      if (length == 0) return invalid;
      pointer -= length;
      // The tail fills two pieces, so it must begin at index 6 or earlier.
      if (piece_index > 6) return invalid;
      int numbers_seen = 0;
      while (!at_end()) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(pointer) == '.' && numbers_seen < 4) {
            ++pointer;
          } else {
            return invalid;
          }
        }
        if (at_end() || !is_ascii_digit(at(pointer))) return invalid;
        while (!at_end() && is_ascii_digit(at(pointer))) {
          const auto number = static_cast<unsigned>(at(pointer) - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return invalid;
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return invalid;
          ++pointer;
        }
        address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return invalid;
      break;
    }
    if (!at_end() && at(pointer) == ':') {
      ++pointer;
      if (at_end()) return invalid;
    } else if (!at_end()) {
      return invalid;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress) {
    // Moves the pieces written after "::" to the end: in "1::2" the 2 is written at index 2 with
    // compress 2, and one swap moves it to index 7, leaving zeros between.
    std::size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return invalid;
  }
  Host host;
  host.kind = HostKind::kIpv6;
  host.ipv6 = address;
  return host;
}

Result<Host> parse_opaque_host(std::string_view input) {
  if (std::ranges::any_of(input, is_forbidden_host_code_point)) return Error("forbidden host code point");
  Host host;
  host.kind = input.empty() ? HostKind::kEmpty : HostKind::kOpaque;
  // Only C0 controls and non-ASCII bytes are encoded; an existing "%41" stays as written and is
  // not decoded.
  append_percent_encoded(host.name, input, EncodeSet::kC0Control);
  return host;
}

bool is_ascii(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Domain to ASCII with beStrict false. For ASCII names without a Punycode label, UTS #46 processing amounts to
// lower-casing (the standard says so); taking that path here keeps the common case off the system library, so the
// two platforms cannot differ on it.
Result<std::string> url_domain_to_ascii(std::string_view domain) {
  // The "xn--" prefix is compared without regard to case, so "XN--abc" also takes the platform
  // path rather than plain lower-casing.
  const bool has_punycode_label = std::ranges::any_of(split_on_dots(domain), [](std::string_view label) {
    return label.size() >= 4 && ascii_lower(label.substr(0, 4)) == "xn--";
  });
  std::string ascii;
  if (is_ascii(domain) && !has_punycode_label) {
    ascii = ascii_lower(domain);
  } else {
    Result<std::string> converted = domain_to_ascii(domain);
    if (!converted) return std::move(converted).error();
    ascii = std::move(*converted);
  }
  if (ascii.empty()) return Error("invalid domain");
  return ascii;
}

Result<Host> parse_domain_host(std::string_view input) {
  // "UTF-8 decode without BOM": ill-formed bytes left by percent-decoding become U+FFFD, which domain to ASCII
  // then refuses.
  const std::string domain = utf16_to_utf8(utf8_to_utf16(percent_decode(input)));
  Result<std::string> ascii = url_domain_to_ascii(domain);
  if (!ascii) return std::move(ascii).error();
  // Checked on the converted name, so "a%2Fb", which decodes to "a/b", is refused here.
  if (std::ranges::any_of(*ascii, is_forbidden_domain_code_point)) return Error("forbidden host code point");
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  Host host;
  host.kind = HostKind::kDomain;
  host.name = std::move(*ascii);
  return host;
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (shift != 24) out += '.';
    out += std::to_string((address >> shift) & 0xFF);
  }
  return out;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces becomes "::".
  std::optional<std::size_t> compress;
  // Starting at 1 keeps a single zero piece from being compressed, and the strict comparison keeps
  // the first of several equally long runs.
  std::size_t longest = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t end = i;
    while (end < 8 && address[end] == 0) ++end;
    if (end - i > longest) {
      longest = end - i;
      compress = i;
    }
    i = end == i ? i + 1 : end;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < 8; ++i) {
    if (compress && i == *compress) {
      // At index 0 the "::" supplies both colons; elsewhere the previous piece has already written
      // one, so 1:0:0:0:0:0:0:2 prints as "1::2".
      out += i == 0 ? "::" : ":";
      i += longest - 1;
      continue;
    }
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (address[i] >> shift) & 0xF;
      // Leading zero digits are skipped but the last digit is always written, so 0x0db8 prints as
      // "db8" and 0 prints as "0".
      if (digit != 0 || started || shift == 0) {
        out += kHex[digit];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  return out;
}

}  // namespace

std::string Host::serialize() const {
  switch (kind) {
    case HostKind::kIpv4:
      return serialize_ipv4(ipv4);
    case HostKind::kIpv6:
      return std::string("[").append(serialize_ipv6(ipv6)).append("]");
    case HostKind::kDomain:
    case HostKind::kOpaque:
      return name;
    case HostKind::kEmpty:
      return "";
  }
  return "";
}

Result<Host> parse_host(std::string_view input, bool is_opaque) {
  if (input.starts_with('[')) {
    // A lone "[" fails here because its size is 1; "[]" reaches the IPv6 parser with empty input,
    // which fails because it has no pieces.
    if (!input.ends_with(']') || input.size() < 2) return Error("invalid IPv6 address");
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (is_opaque) return parse_opaque_host(input);
  return parse_domain_host(input);
}

}  // namespace kvr
