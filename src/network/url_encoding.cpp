/*
 * Decides membership in an encode set as a cascade: bytes outside 0x20 to 0x7E belong to every
 * set, and each set then adds its own ASCII bytes. append_percent_encoded applies that test byte
 * by byte. percent_decode leaves malformed escapes as literal text.
 */
#include "network/url_encoding.h"

#include <optional>

namespace kvr {
namespace {

std::optional<int> hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

}  // namespace

bool in_encode_set(unsigned char byte, EncodeSet set) {
  // DEL and every byte of a multi-byte UTF-8 sequence take this branch, so "é" (C3 A9) becomes
  // "%C3%A9".
  if (byte < 0x20 || byte > 0x7E) return true;
  if (set == EncodeSet::kC0Control) return false;
  if (set == EncodeSet::kFragment) {
    return byte == ' ' || byte == '"' || byte == '<' || byte == '>' || byte == '`';
  }
  // These bytes are shared by kQuery, kSpecialQuery, kPath and kUserinfo; the switch adds each
  // set's extras, and kQuery reaches the default with none.
  if (byte == ' ' || byte == '"' || byte == '#' || byte == '<' || byte == '>') return true;
  switch (set) {
    case EncodeSet::kSpecialQuery:
      return byte == '\'';
    case EncodeSet::kPath:
      return byte == '?' || byte == '`' || byte == '{' || byte == '}';
    case EncodeSet::kUserinfo:
      return byte == '?' || byte == '`' || byte == '{' || byte == '}' || byte == '/' || byte == ':' || byte == ';' ||
             byte == '=' || byte == '@' || (byte >= '[' && byte <= '^') || byte == '|';
    default:
      return false;
  }
}

void append_percent_encoded(std::string& out, std::string_view bytes, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (in_encode_set(byte, set)) {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    } else {
      out += c;
    }
  }
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A "%" needs two characters after it: "%41" becomes "A", while "%4" at the end or "%zz" is
    // copied literally.
    const bool escape = text[i] == '%' && i + 2 < text.size();
    const std::optional<int> high = escape ? hex_value(text[i + 1]) : std::nullopt;
    const std::optional<int> low = high ? hex_value(text[i + 2]) : std::nullopt;
    if (high && low) {
      out += static_cast<char>(*high * 16 + *low);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace kvr
