#include "common/safe_text.h"

#include <cstddef>
#include <optional>
#include <utility>

#include "common/unicode.h"
#include "common/utf8.h"

namespace kvr {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

void append_escape(std::string& out, char32_t code_point) {
  if (code_point < 0x80) {
    out += "\\x";
    out += kHexDigits[(code_point >> 4) & 0xF];
    out += kHexDigits[code_point & 0xF];
    return;
  }
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHexDigits[(code_point >> shift) & 0xF];
}

// Length of the maximal ill-formed subsequence starting at bytes[pos]: the longest prefix of a well-formed
// sequence that is there, or one byte. Matches the substitution of utf8_to_utf16.
std::size_t ill_formed_length(std::string_view bytes, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(bytes[pos]);
  std::size_t expected = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    expected = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    expected = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    expected = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 1;
  }
  std::size_t length = 1;
  while (length < expected && pos + length < bytes.size()) {
    const auto next = static_cast<unsigned char>(bytes[pos + length]);
    if (length == 1 ? (next < low || next > high) : (next < 0x80 || next > 0xBF)) break;
    ++length;
  }
  return length;
}

// Where the user name and password of a "scheme://" URL text start and end (the end includes the last '@' of the
// authority), or npos when it has none.
std::pair<std::size_t, std::size_t> userinfo_span(std::string_view text) {
  const std::size_t marker = text.find("://");
  if (marker == std::string_view::npos || marker == 0) return {std::string_view::npos, 0};
  for (std::size_t i = 0; i < marker; ++i) {
    const char c = text[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool later = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    const bool scheme_char = letter || (i > 0 && later);
    if (!scheme_char) return {std::string_view::npos, 0};
  }
  const std::size_t start = marker + 3;
  // The URL parser ends an authority at '/', '?', '#' and, for the web schemes, at '\'.
  std::size_t end = text.find_first_of("/?#\\", start);
  if (end == std::string_view::npos) end = text.size();
  const std::size_t at = text.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return {std::string_view::npos, 0};
  return {start, start + at + 1};
}

}  // namespace

std::string safe_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::optional<DecodedChar> decoded = decode_utf8(text, pos);
    if (!decoded) {
      append_utf8(out, kReplacementCharacter);
      pos += ill_formed_length(text, pos);
      continue;
    }
    if (is_control_character(decoded->code_point)) {
      append_escape(out, decoded->code_point);
    } else {
      out.append(text, pos, decoded->length);
    }
    pos += decoded->length;
  }
  return out;
}

std::string safe_url_text(std::string_view text) {
  const auto [start, end] = userinfo_span(text);
  if (start == std::string_view::npos) return safe_text(text);
  std::string without_userinfo(text.substr(0, start));
  without_userinfo += text.substr(end);
  return safe_text(without_userinfo);
}

}  // namespace kvr
