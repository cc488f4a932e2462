// UTF-8 validation, decoding and encoding, and UTF-16 conversion for the Windows boundary.
//
// Everything here is pure code over byte and code-unit strings; it compiles the same on every target.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kvr {

// The character substituted for malformed input.
inline constexpr char32_t kReplacementCharacter = U'\uFFFD';

// True when `bytes` is well-formed UTF-8: no overlong forms, no surrogates (U+D800-U+DFFF), nothing above
// U+10FFFF, no truncated sequence and no stray continuation byte. The empty string is valid.
bool is_valid_utf8(std::string_view bytes);

// One character decoded from UTF-8: its code point and how many bytes (1 to 4) it took.
struct DecodedChar {
  char32_t code_point;
  std::size_t length;
};

// Decodes the character starting at bytes[pos]. Returns std::nullopt when the bytes there are not a well-formed
// character, including when `pos` is at or past the end.
std::optional<DecodedChar> decode_utf8(std::string_view bytes, std::size_t pos);

// Decodes the character that ends just before bytes[pos]. Returns std::nullopt when `pos` is 0 or the bytes
// before it do not end with a well-formed character.
std::optional<DecodedChar> decode_utf8_before(std::string_view bytes, std::size_t pos);

// Appends the UTF-8 form of `code_point` to `out`. Precondition: a Unicode scalar value (at most U+10FFFF and
// not a surrogate); anything else appends U+FFFD.
void append_utf8(std::string& out, char32_t code_point);

// `bytes` with each maximal ill-formed subsequence replaced by one U+FFFD, the same substitution as utf8_to_utf16;
// well-formed text comes back unchanged.
std::string to_valid_utf8(std::string_view bytes);

// Converts UTF-16 to UTF-8. Each unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8(std::u16string_view text);

// Converts UTF-16 to UTF-8 without losing anything: each unpaired surrogate is written as the three bytes its code
// point would take (the generalized form known as WTF-8). Text with such a surrogate is therefore not valid UTF-8,
// and wtf8_to_utf16 gives back the exact units.
std::string utf16_to_wtf8(std::u16string_view text);

// The inverse of utf16_to_wtf8: a three-byte surrogate form becomes that unit, the rest converts as utf8_to_utf16.
std::u16string wtf8_to_utf16(std::string_view text);

// Converts UTF-8 to UTF-16. The input should be valid UTF-8; each maximal ill-formed subsequence (as the Unicode
// standard recommends in "U+FFFD Substitution of Maximal Subparts") becomes one U+FFFD.
std::u16string utf8_to_utf16(std::string_view text);

}  // namespace kvr
