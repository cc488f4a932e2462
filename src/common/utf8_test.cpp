// Tests for the UTF-8 and UTF-16 helpers: the ill-formed forms they must reject, decoding and encoding at the
// length boundaries, and U+FFFD substitution when converting to and from UTF-16.
#include "common/utf8.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvr {
namespace {

// Failure labels show code units in hex because most inputs here are not printable.
std::string hex(std::string_view bytes) {
  std::string out;
  for (const char byte : bytes) {
    // Four bytes hold two hex digits, the trailing space and the null that snprintf writes; the
    // cast to unsigned char keeps bytes from 0x80 up from printing as sign-extended values.
    char buffer[4];
    std::snprintf(buffer, sizeof buffer, "%02X ", static_cast<unsigned char>(byte));
    out += buffer;
  }
  // An empty input prints as "(empty)" so that a failure label is never blank.
  return out.empty() ? "(empty)" : out;
}

std::string hex(std::u16string_view units) {
  std::string out;
  for (const char16_t unit : units) {
    // Six bytes hold four hex digits, a space and the null, enough for any char16_t.
    char buffer[6];
    std::snprintf(buffer, sizeof buffer, "%04X ", static_cast<unsigned>(unit));
    out += buffer;
  }
  return out.empty() ? "(empty)" : out;
}

// Builds a UTF-16 string from raw units, which is how these tests write lone surrogates that a u""
// literal cannot contain.
std::u16string units(std::initializer_list<char16_t> list) { return std::u16string(list); }

void expect_all_invalid(const std::vector<std::string_view>& inputs) {
  // Each input is checked with EXPECT rather than ASSERT, so one failure still reports the
  // remaining inputs.
  for (const std::string_view input : inputs) {
    EXPECT_FALSE(is_valid_utf8(input)) << hex(input);
  }
}

TEST(Utf8, AcceptsWellFormedTextAtEveryLengthBoundary) {
  // The entries sit at the edges of the ranges decode_step treats specially: the E0, ED, F0 and F4
  // lead bytes narrow the allowed second byte, so an off-by-one there shows up here.
  const std::string_view inputs[] = {
      "",
      "plain ascii \x7F",
      "\xC2\x80",          // U+0080, smallest two-byte form
      "\xDF\xBF",          // U+07FF
      "\xE0\xA0\x80",      // U+0800, smallest three-byte form
      "\xED\x9F\xBF",      // U+D7FF, just below the surrogates
      "\xEE\x80\x80",      // U+E000, just above them
      "\xEF\xBF\xBF",      // U+FFFF
      "\xF0\x90\x80\x80",  // U+10000, smallest four-byte form
      "\xF4\x8F\xBF\xBF",  // U+10FFFF, the largest code point
      "mod_\xC3\xA9t\xC3\xA9_\xE2\x82\xAC_\xF0\x9F\x98\x80",
  };
  for (const std::string_view input : inputs) {
    EXPECT_TRUE(is_valid_utf8(input)) << hex(input);
  }
}

TEST(Utf8, RejectsOverlongForms) {
  // C0 and C1 never lead a sequence, while E0 followed by 80-9F and F0 followed by 80-8F fall
  // below the second-byte minimum; the last input checks rejection after valid ASCII.
  expect_all_invalid(
      {"\xC0\x80", "\xC1\xBF", "\xE0\x80\x80", "\xE0\x9F\xBF", "\xF0\x80\x80\x80", "\xF0\x8F\xBF\xBF", "a\xC0\xAF"});
}

TEST(Utf8, RejectsSurrogates) {
  // The last one is a surrogate pair encoded as two three-byte forms (CESU-8), which UTF-8 forbids too.
  expect_all_invalid({"\xED\xA0\x80", "\xED\xAF\xBF", "\xED\xB0\x80", "\xED\xBF\xBF", "\xED\xA0\xBD\xED\xB8\x80"});
}

TEST(Utf8, RejectsCodePointsAboveMaximum) {
  // F4 with a second byte of 90 or more is past U+10FFFF, and F5 through FF reach the branch in
  // decode_step for lead bytes that never start a sequence.
  expect_all_invalid(
      {"\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xF7\xBF\xBF\xBF", "\xF8\x88\x80\x80\x80", "\xFE", "\xFF"});
}

TEST(Utf8, RejectsTruncatedSequences) {
  // The last two end on a byte that is not a continuation, so decoding fails at the range check
  // rather than at the end of the view.
  expect_all_invalid({"\xC3", "\xE2\x82", "\xF0\x9F\x98", "abc\xE2\x82", "\xE2\x82z", "\xF0\x9F\x98 "});
}

TEST(Utf8, StopsAtEndOfViewEvenWhenBytesBeyondCompleteTheCharacter) {
  // A view into a longer path ends in the middle of the euro sign; the bytes after it must not be read.
  const std::string_view truncated = std::string_view("\xE2\x82\xAC", 2);
  // The byte after the view completes the euro sign, so this only passes because decode_step tests
  // pos + i against the view's size before reading.
  EXPECT_FALSE(is_valid_utf8(truncated));
  EXPECT_FALSE(decode_utf8(truncated, 0).has_value());
  // The truncated sequence is reported with length 2, covering both bytes, so it yields a single
  // U+FFFD.
  EXPECT_EQ(utf8_to_utf16(truncated), u"\uFFFD");
}

TEST(Utf8, RejectsStrayContinuationBytes) {
  // Two inputs are a well-formed character followed by one extra continuation byte, which must
  // fail as a stray byte.
  expect_all_invalid({"\x80", "\xBF", "a\x80z", "\xC3\xA9\xA9", "\xF0\x9F\x98\x80\x80"});
}

TEST(Utf8, DecodesCharacterAtPosition) {
  struct Case {
    std::string_view bytes;
    std::size_t pos;
    char32_t code_point;
    std::size_t length;
  };
  const Case cases[] = {
      {"a", 0, U'a', 1},
      {"x\xC3\xA9", 1, U'\u00E9', 2},
      {"\xE2\x82\xAC!", 0, U'\u20AC', 3},
      {"ab\xF0\x90\x90\x80", 2, U'\U00010400', 4},
      {"\xF4\x8F\xBF\xBF", 0, U'\U0010FFFF', 4},
  };
  for (const Case& c : cases) {
    const std::optional<DecodedChar> decoded = decode_utf8(c.bytes, c.pos);
    ASSERT_TRUE(decoded.has_value()) << hex(c.bytes) << "at " << c.pos;
    EXPECT_EQ(decoded->code_point, c.code_point) << hex(c.bytes) << "at " << c.pos;
    EXPECT_EQ(decoded->length, c.length) << hex(c.bytes) << "at " << c.pos;
  }
}

TEST(Utf8, DecodeRejectsMidCharacterAndOutOfRangePositions) {
  const std::string_view text = "a\xE2\x82\xAC";
  // Position 2 holds the 0x82 continuation, which reaches decode_step's branch for bytes that
  // cannot lead.
  EXPECT_FALSE(decode_utf8(text, 2).has_value());  // a continuation byte
  EXPECT_FALSE(decode_utf8(text, 4).has_value());  // the end
  EXPECT_FALSE(decode_utf8(text, 99).has_value());
  EXPECT_FALSE(decode_utf8("\xE2\x82", 0).has_value());
}

TEST(Utf8, DecodesCharacterBeforePosition) {
  const std::string_view text = "a\xE2\x82\xAC\xF0\x9F\x98\x80";
  // The backward walk goes from offset 7 to 4, stops when pos - start reaches 4, and decoding at 4
  // ends exactly at 8.
  std::optional<DecodedChar> decoded = decode_utf8_before(text, 8);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->code_point, U'\U0001F600');
  decoded = decode_utf8_before(text, 4);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->code_point, U'\u20AC');
  EXPECT_EQ(decoded->length, 3u);
  EXPECT_FALSE(decode_utf8_before(text, 0).has_value());
  // The walk from offset 2 stops at the E2 lead byte at 1, which decodes as three bytes ending at
  // 4, not 3, so the result is rejected.
  EXPECT_FALSE(decode_utf8_before(text, 3).has_value());  // inside the euro sign
  EXPECT_FALSE(decode_utf8_before("\x80\x80", 2).has_value());
  // The walk stops four bytes back at offset 1 even though every byte is a continuation, and
  // decoding a stray byte there fails.
  EXPECT_FALSE(decode_utf8_before("\x80\x80\x80\x80\x80", 5).has_value());
}

TEST(Utf8, AppendsShortestFormAtLengthBoundaries) {
  struct Case {
    char32_t code_point;
    std::string_view expected;
  };
  const Case cases[] = {
      {U'\0', std::string_view("\0", 1)},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xD7FF, "\xED\x9F\xBF"},
      {0xE000, "\xEE\x80\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const Case& c : cases) {
    // Starting with "x" checks that append_utf8 appends to existing content instead of replacing
    // it.
    std::string out = "x";
    append_utf8(out, c.code_point);
    EXPECT_EQ(out, "x" + std::string(c.expected)) << "U+" << std::hex << static_cast<unsigned>(c.code_point);
  }
}

TEST(Utf8, AppendAndDecodeRoundTripEveryScalarValue) {
  std::string out;
  for (char32_t code_point = 0; code_point <= 0x10FFFF; ++code_point) {
    // Surrogates are skipped, since append_utf8 would write U+FFFD for them and the round trip
    // would not hold.
    if (code_point == 0xD800) code_point = 0xE000;
    out.clear();
    append_utf8(out, code_point);
    const std::optional<DecodedChar> decoded = decode_utf8(out, 0);
    ASSERT_TRUE(is_valid_utf8(out)) << "U+" << std::hex << static_cast<unsigned>(code_point);
    ASSERT_TRUE(decoded.has_value()) << "U+" << std::hex << static_cast<unsigned>(code_point);
    ASSERT_EQ(decoded->code_point, code_point);
    // Equal lengths show that the encoder wrote exactly one character in the shortest form with
    // nothing left over; ASSERT stops at the first mismatch rather than reporting a million.
    ASSERT_EQ(decoded->length, out.size()) << "U+" << std::hex << static_cast<unsigned>(code_point);
  }
}

TEST(Utf8, AppendReplacesNonScalarValues) {
  // 0xFFFFFFFF is the largest char32_t, far above any code point.
  for (const char32_t code_point : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}, char32_t{0xFFFFFFFF}}) {
    std::string out;
    append_utf8(out, code_point);
    EXPECT_EQ(out, "\xEF\xBF\xBD") << "U+" << std::hex << static_cast<unsigned>(code_point);
  }
}

TEST(Utf16, RoundTripsTextFromEveryPlane) {
  const std::u16string utf16 = u"Mods/caf\u00E9/\u20AC/\U0001F600/\U00010400/\U0010FFFF";
  const std::string utf8 = "Mods/caf\xC3\xA9/\xE2\x82\xAC/\xF0\x9F\x98\x80/\xF0\x90\x90\x80/\xF4\x8F\xBF\xBF";
  EXPECT_EQ(utf16_to_utf8(utf16), utf8);
  EXPECT_EQ(utf8_to_utf16(utf8), utf16);
  EXPECT_EQ(utf16_to_utf8(u""), "");
  EXPECT_EQ(utf8_to_utf16(""), u"");
}

TEST(Utf16, UnpairedSurrogatesBecomeReplacementCharacter) {
  struct Case {
    std::u16string input;
    std::string expected;
  };
  const Case cases[] = {
      {units({0xD800}), "\xEF\xBF\xBD"},
      {units({0xDC00}), "\xEF\xBF\xBD"},
      {units({'a', 0xD83D}), "a\xEF\xBF\xBD"},
      {units({0xD83D, 'z'}), "\xEF\xBF\xBDz"},
      {units({0xDE00, 0xD83D}), "\xEF\xBF\xBD\xEF\xBF\xBD"},              // reversed pair
      {units({0xD83D, 0xD83D, 0xDE00}), "\xEF\xBF\xBD\xF0\x9F\x98\x80"},  // the second high one pairs
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf16_to_utf8(c.input), c.expected) << hex(c.input);
  }
}

TEST(Utf16, InvalidUtf8BecomesOneReplacementPerMaximalSubpart) {
  struct Case {
    std::string_view input;
    std::u16string expected;
  };
  const Case cases[] = {
      {"\xC0\xAF", u"\uFFFD\uFFFD"},  // C0 never starts a sequence
      {"\xE2\x82", u"\uFFFD"},        // one truncated sequence
      {"\xE2\x82z", u"\uFFFDz"},
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // a surrogate: ED then A0 is already ill-formed
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\xF0\x9F\x98\xC3\xA9", u"\uFFFD\u00E9"},
      {"\x80\xBF", u"\uFFFD\uFFFD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8_to_utf16(c.input), c.expected) << hex(c.input);
    // Comparing against utf16_to_utf8 of the expected units checks that both conversions
    // substitute U+FFFD at the same places.
    EXPECT_EQ(to_valid_utf8(c.input), utf16_to_utf8(c.expected)) << hex(c.input);
  }
  EXPECT_EQ(to_valid_utf8("caf\xC3\xA9 \xF0\x9F\x98\x80"), "caf\xC3\xA9 \xF0\x9F\x98\x80");
}

TEST(Wtf8, KeepsUnpairedSurrogatesExactly) {
  struct Case {
    std::u16string input;
    std::string expected;
  };
  const Case cases[] = {
      {u"caf\u00E9/\U0001F600", "caf\xC3\xA9/\xF0\x9F\x98\x80"},  // valid text: the UTF-8 bytes
      {units({0xD800}), "\xED\xA0\x80"},
      {units({'a', 0xDFFF, 'b'}),
       "a\xED\xBF\xBF"
       "b"},
      {units({0xDE00, 0xD83D}), "\xED\xB8\x80\xED\xA0\xBD"},  // reversed pair: two lone units
      {units({0xD83D, 0xD83D, 0xDE00}), "\xED\xA0\xBD\xF0\x9F\x98\x80"},
      {u"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf16_to_wtf8(c.input), c.expected) << hex(c.input);
    // Decoding the expected bytes back must give the exact units, lone surrogates included.
    EXPECT_EQ(wtf8_to_utf16(c.expected), c.input) << hex(c.input);
    // The WTF-8 bytes are valid UTF-8 exactly when the input has no lone surrogate, which is also
    // exactly when utf16_to_utf8 produces the same bytes.
    EXPECT_EQ(is_valid_utf8(c.expected), utf16_to_utf8(c.input) == c.expected) << hex(c.input);
  }
  // Bytes that are neither UTF-8 nor a surrogate form still become U+FFFD.
  EXPECT_EQ(wtf8_to_utf16("\xED\xA0z\xFF"), u"\uFFFD\uFFFDz\uFFFD");
}

}  // namespace
}  // namespace kvr
