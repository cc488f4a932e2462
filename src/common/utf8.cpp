// UTF-8 decoding follows the table of well-formed byte sequences in the Unicode standard (Table 3-7): the
// allowed range of the second byte depends on the lead byte, which is what excludes overlong forms, surrogates
// and code points above U+10FFFF without decoding first and checking afterwards.
#include "common/utf8.h"

namespace kvr {
namespace {

// The result of one decoding step: either a character, or the length of the ill-formed bytes to skip.
struct Step {
  char32_t code_point;
  std::size_t length;
  bool valid;
};

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

Step decode_step(std::string_view bytes, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(bytes[pos]);
  if (lead < 0x80) return {lead, 1, true};

  std::size_t length = 0;
  char32_t code_point = 0;
  unsigned char second_min = 0x80;
  unsigned char second_max = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code_point = lead & 0x0F;
    if (lead == 0xE0) second_min = 0xA0;  // below is an overlong form
    if (lead == 0xED) second_max = 0x9F;  // above is a surrogate
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code_point = lead & 0x07;
    if (lead == 0xF0) second_min = 0x90;  // below is an overlong form
    if (lead == 0xF4) second_max = 0x8F;  // above is past U+10FFFF
  } else {
    // A stray continuation byte, or a lead byte (C0, C1, F5-FF) that never starts a well-formed sequence.
    return {0, 1, false};
  }

  for (std::size_t i = 1; i < length; ++i) {
    if (pos + i >= bytes.size()) return {0, i, false};
    const auto byte = static_cast<unsigned char>(bytes[pos + i]);
    const bool in_range = i == 1 ? byte >= second_min && byte <= second_max : is_continuation(byte);
    if (!in_range) return {0, i, false};
    code_point = (code_point << 6) | (byte & 0x3F);
  }
  return {code_point, length, true};
}

bool is_scalar_value(char32_t code_point) {
  return code_point <= 0x10FFFF && (code_point < 0xD800 || code_point > 0xDFFF);
}

void append_utf16(std::u16string& out, char32_t code_point) {
  if (code_point < 0x10000) {
    out.push_back(static_cast<char16_t>(code_point));
  } else {
    out.push_back(static_cast<char16_t>(0xD800 + ((code_point - 0x10000) >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + ((code_point - 0x10000) & 0x3FF)));
  }
}

// UTF-16 to UTF-8. A lone surrogate becomes U+FFFD, or, with `keep_surrogates`, the three bytes of its code point.
std::string from_utf16(std::u16string_view text, bool keep_surrogates) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      append_utf8(out, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (keep_surrogates && unit >= 0xD800 && unit <= 0xDFFF) {
      out.push_back(static_cast<char>(0xE0 | (unit >> 12)));
      out.push_back(static_cast<char>(0x80 | ((unit >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
    } else {
      // A lone surrogate is not a scalar value, so append_utf8 writes U+FFFD for it.
      append_utf8(out, unit);
    }
  }
  return out;
}

// UTF-8 to UTF-16, one U+FFFD per maximal ill-formed subpart. With `read_surrogates`, the three-byte form of a
// surrogate code point becomes that unit instead.
std::u16string to_utf16(std::string_view text, bool read_surrogates) {
  std::u16string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    if (read_surrogates && pos + 3 <= text.size() && byte(0) == 0xED && byte(1) >= 0xA0 && byte(1) <= 0xBF &&
        (byte(2) & 0xC0) == 0x80) {
      out.push_back(static_cast<char16_t>(0xD000 | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F)));
      pos += 3;
      continue;
    }
    const Step step = decode_step(text, pos);
    pos += step.length;
    append_utf16(out, step.valid ? step.code_point : kReplacementCharacter);
  }
  return out;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const Step step = decode_step(bytes, pos);
    if (!step.valid) return false;
    pos += step.length;
  }
  return true;
}

std::optional<DecodedChar> decode_utf8(std::string_view bytes, std::size_t pos) {
  if (pos >= bytes.size()) return std::nullopt;
  const Step step = decode_step(bytes, pos);
  if (!step.valid) return std::nullopt;
  return DecodedChar{step.code_point, step.length};
}

std::optional<DecodedChar> decode_utf8_before(std::string_view bytes, std::size_t pos) {
  if (pos == 0 || pos > bytes.size()) return std::nullopt;
  // A character has at most three continuation bytes, so its lead byte is at most four bytes back.
  std::size_t start = pos - 1;
  while (start > 0 && pos - start < 4 && is_continuation(static_cast<unsigned char>(bytes[start]))) --start;
  std::optional<DecodedChar> decoded = decode_utf8(bytes, start);
  if (!decoded || start + decoded->length != pos) return std::nullopt;
  return decoded;
}

void append_utf8(std::string& out, char32_t code_point) {
  if (!is_scalar_value(code_point)) code_point = kReplacementCharacter;
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const Step step = decode_step(bytes, pos);
    if (step.valid) {
      out.append(bytes, pos, step.length);
    } else {
      append_utf8(out, kReplacementCharacter);
    }
    pos += step.length;
  }
  return out;
}

std::string utf16_to_utf8(std::u16string_view text) { return from_utf16(text, false); }

std::string utf16_to_wtf8(std::u16string_view text) { return from_utf16(text, true); }

std::u16string wtf8_to_utf16(std::string_view text) { return to_utf16(text, true); }

std::u16string utf8_to_utf16(std::string_view text) { return to_utf16(text, false); }

}  // namespace kvr
