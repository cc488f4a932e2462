#include "common/safe_text.h"

#include <cstddef>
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
  const std::string valid = to_valid_utf8(text);
  std::string out;
  out.reserve(valid.size());
  std::size_t pos = 0;
  while (pos < valid.size()) {
    const DecodedChar decoded = *decode_utf8(valid, pos);
    if (is_control_character(decoded.code_point)) {
      append_escape(out, decoded.code_point);
    } else {
      out.append(valid, pos, decoded.length);
    }
    pos += decoded.length;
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
