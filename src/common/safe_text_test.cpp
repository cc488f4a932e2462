#include "common/safe_text.h"

#include <gtest/gtest.h>

#include <string>

namespace kvr {
namespace {

struct Case {
  std::string input;
  std::string expected;
};

TEST(SafeText, EscapesControlsAndReplacesBadBytes) {
  const Case cases[] = {
      {"BepInEx/plugins/Mod.dll", "BepInEx/plugins/Mod.dll"},
      {"C:\\Jeux\\Valheim \xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80", "C:\\Jeux\\Valheim \xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80"},
      {"", ""},
      {"a\x1B[2Jb", "a\\x1B[2Jb"},
      {"title\x1B]0;x\x07", "title\\x1B]0;x\\x07"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"tab\tline\nret\r", "tab\\x09line\\x0Aret\\x0D"},
      {"del\x7F", "del\\x7F"},
      {"c1 \xC2\x85 \xC2\x9B \xC2\x9F \xC2\xA0", "c1 \\u0085 \\u009B \\u009F \xC2\xA0"},
      {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
      // One U+FFFD per maximal ill-formed subsequence: a truncated 3-byte sequence is one, a lone continuation one.
      {"\xE2\x82 \x80", "\xEF\xBF\xBD \xEF\xBF\xBD"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) EXPECT_EQ(safe_text(c.input), c.expected) << c.input;
}

TEST(SafeUrlText, NeverShowsUserinfo) {
  const Case cases[] = {
      {"https://user:secret@cdn.example/a.zip", "https://cdn.example/a.zip"},
      {"https://secret@cdn.example", "https://cdn.example"},
      {"https://a@b:c@cdn.example/x@y", "https://cdn.example/x@y"},
      {"HTTP://u:p@h?q=@", "HTTP://h?q=@"},
      {"https://u:p@h\\path", "https://h\\path"},
      {"https://cdn.example/path?mail=a@b", "https://cdn.example/path?mail=a@b"},
      {"/relative/a@b", "/relative/a@b"},
      {"mailto:a@b", "mailto:a@b"},
      {"https://u:p\x1B@h/\x1B", "https://h/\\x1B"},
  };
  for (const Case& c : cases) EXPECT_EQ(safe_url_text(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace kvr
