// Percent-encoding and percent-decoding with the encode sets of the WHATWG URL Standard. Internal to the URL parser.
#pragma once

#include <string>
#include <string_view>

namespace kvr {

// Each set contains the previous one's bytes plus its own; every byte 0x80 and above is in all of them, so that
// UTF-8 text is encoded byte by byte exactly as the standard encodes it code point by code point.
enum class EncodeSet {
  kC0Control,     // C0 controls and everything above "~"
  kFragment,      // kC0Control, space, '"', '<', '>', '`'
  kQuery,         // kC0Control, space, '"', '#', '<', '>'
  kSpecialQuery,  // kQuery and "'"
  kPath,          // kQuery, '?', '`', '{', '}'
  kUserinfo,      // kPath, '/', ':', ';', '=', '@', '[' to '^', '|'
};

bool in_encode_set(unsigned char byte, EncodeSet set);

// Appends `bytes` to `out`, each byte of `set` as "%XX" with upper-case hexadecimal digits.
void append_percent_encoded(std::string& out, std::string_view bytes, EncodeSet set);

// Percent-decodes `text`: each "%" followed by two hexadecimal digits becomes that byte; anything else is copied.
std::string percent_decode(std::string_view text);

}  // namespace kvr
