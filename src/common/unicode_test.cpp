// Tests for default lower-casing (including the context-dependent final sigma and mappings that change the
// UTF-8 length) and for the White_Space set and trimming.
#include "common/unicode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <set>
#include <string>
#include <string_view>

namespace kvr {
namespace {

struct Case {
  std::string_view input;
  std::string_view expected;
};

void expect_lowercased(std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(to_lower(c.input), c.expected) << "input: " << c.input;
  }
}

TEST(ToLower, LowersAsciiLettersOnly) {
  expect_lowercased({
      {"", ""},
      {"@AZ[`az{", "@az[`az{"},
      {"Mods/Workshop/ABC_Def-123.VPK", "mods/workshop/abc_def-123.vpk"},
      {"already lower", "already lower"},
      {"\t!\"#$%&'()*+,-./0123456789:;<=>?\x7F", "\t!\"#$%&'()*+,-./0123456789:;<=>?\x7F"},
  });
}

TEST(ToLower, LowersLatin1) {
  expect_lowercased({
      {"ÀÉÎÕÜÝÞ", "àéîõüýþ"},
      {"×÷ßÿµ", "×÷ßÿµ"},  // no lowercase mapping, or already lowercase
      {"Ÿ", "ÿ"},          // U+0178 is outside Latin-1 but lowers into it
      {"IÌ", "iì"},        // no Lithuanian dot, no Turkish dotless i
  });
}

TEST(ToLower, LowersCapitalIWithDotAboveToTwoCodePoints) {
  expect_lowercased({
      {"\u0130", "i\u0307"},
      {"\u0130STANBUL", "i\u0307stanbul"},
  });
}

TEST(ToLower, ChoosesFinalSigmaFromContext) {
  expect_lowercased({
      {"ΟΔΟΣ", "οδος"},  // word-final
      {"ΑΣΑ", "ασα"},    // word-medial
      {"Σ", "σ"},        // isolated
      {" Σ ", " σ "},
      {"ΣΟΦΟΣ ΣΟΦΟΣ", "σοφος σοφος"},
      {"ΑΣΣ", "ασς"},
      {"ΑΣ'", "ας'"},  // apostrophe is Case_Ignorable, then nothing Cased
      {"Α'Σ", "α'ς"},
      {"ΑΣ'Α", "ασ'α"},
      {"ΑΣ.", "ας."},
      {"Α\u0301Σ", "α\u0301ς"},          // combining acute accent between
      {"Α\U0001F3FBΣ", "α\U0001F3FBς"},  // four-byte Case_Ignorable (emoji modifier) between
      {"AΣ", "aς"},                      // Latin letters are Cased too
      {"1Σ", "1σ"},
      {"Α-Σ", "α-σ"},  // hyphen is neither Cased nor Case_Ignorable
      // U+02B0 is both Cased and Case_Ignorable; as a Cased character it satisfies either context by itself.
      {"\u02B0Σ", "\u02B0ς"},
      {"ΑΣ\u02B0", "ασ\u02B0"},
  });
}

TEST(ToLower, LowersCyrillicAndDeseret) {
  expect_lowercased({
      {"МОСКВА Ёж", "москва ёж"},
      {"ЇЄІҐ", "їєіґ"},
      {"\U00010400\U00010401 \U00010427", "\U00010428\U00010429 \U0001044F"},  // Deseret, four bytes each
      {"\U0001E900", "\U0001E922"},                                            // Adlam
  });
}

TEST(ToLower, HandlesMappingsThatChangeUtf8Length) {
  expect_lowercased({
      {"\u023A", "\u2C65"},  // two bytes to three
      {"\u023E", "\u2C66"},
      {"\u2126", "\u03C9"},  // OHM SIGN, three bytes to two
      {"\u212A", "k"},       // KELVIN SIGN, three bytes to one
      {"\u212B", "\u00E5"},  // ANGSTROM SIGN
      {"\u1E9E", "\u00DF"},  // CAPITAL SHARP S
      {"a\u023Ab\u2126c\u212Ad", "a\u2C65b\u03C9ckd"},
  });
}

TEST(ToLower, LeavesUncasedAndLowercaseTextUnchanged) {
  expect_lowercased({
      {"日本語 ✓ 😀", "日本語 ✓ 😀"},
      {"ﬀ ŉ", "ﬀ ŉ"},                                // SpecialCasing lines whose lowercase is the character itself
      {"\u01C4\u01C5\u01C6", "\u01C6\u01C6\u01C6"},  // DŽ, its titlecase form and lowercase form
  });
}

TEST(ToLower, CopiesIllFormedBytesUnchanged) { EXPECT_EQ(to_lower("A\xFFZ\xE2\x82"), "a\xFFz\xE2\x82"); }

TEST(WhiteSpace, MatchesExactlyTheListedCharacters) {
  const std::set<char32_t> expected = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
                                       0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                                       0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (char32_t code_point = 0; code_point <= 0x10FFFF; ++code_point) {
    ASSERT_EQ(is_white_space(code_point), expected.contains(code_point))
        << "U+" << std::hex << static_cast<unsigned>(code_point);
  }
}

TEST(WhiteSpace, RejectsNearMisses) {
  // Zero-width space, Mongolian vowel separator (White_Space until Unicode 6.3), byte order mark, the ASCII
  // information separators that some libraries call space, and word joiner.
  for (const char32_t code_point : {0x200B, 0x180E, 0xFEFF, 0x1C, 0x1D, 0x1E, 0x1F, 0x2060, 0x08, 0x0E}) {
    EXPECT_FALSE(is_white_space(code_point)) << "U+" << std::hex << static_cast<unsigned>(code_point);
  }
}

TEST(TrimWhiteSpace, RemovesLeadingAndTrailingWhiteSpace) {
  const Case cases[] = {
      {"", ""},
      {"   ", ""},
      {"  abc  ", "abc"},
      {"\t\n\v\f\r abc \r\n", "abc"},
      {"a  b", "a  b"},
      {" a \u3000 b ", "a \u3000 b"},
      {"\u3000名前\u00A0", "名前"},
      {"\u2003\u1680x\u2029\u202F", "x"},
      {"\u0085x\u0085", "x"},
      {"\u200Bx\u200B", "\u200Bx\u200B"},
      {"\uFEFFx", "\uFEFFx"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trim_white_space(c.input), c.expected) << "input: " << c.input;
  }
}

TEST(TrimWhiteSpace, KeepsCharactersWhoseLastBytesLookLikeWhiteSpace) {
  // Each ends in the same continuation bytes as a white space character (U+0085 is C2 85, U+00A0 is C2 A0,
  // U+3000 is E3 80 80), so trimming byte patterns instead of whole characters would cut them in half.
  const Case cases[] = {
      {" \u0120 ", "\u0120"},  // C4 A0
      {" \u0985 ", "\u0985"},  // E0 A6 85
      {" \u2085 ", "\u2085"},  // E2 82 85
      {" \u4000 ", "\u4000"},  // E4 80 80
      {" \U00010085 ", "\U00010085"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trim_white_space(c.input), c.expected) << "input: " << c.input;
  }
}

TEST(TrimWhiteSpace, ReturnsViewIntoInput) {
  const std::string input = "\u00A0 mod \u3000";
  const std::string_view trimmed = trim_white_space(input);
  EXPECT_EQ(trimmed.data(), input.data() + 3);
  EXPECT_EQ(trimmed.size(), 3u);
}

TEST(UnicodeTables, NameTheirVersion) {
  const std::string_view version = unicode_version();
  ASSERT_FALSE(version.empty());
  EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(version.front()))) << version;
  EXPECT_EQ(std::count(version.begin(), version.end(), '.'), 2) << version;
}

}  // namespace
}  // namespace kvr
