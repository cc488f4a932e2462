/*
 * Tests the Windows text helpers: wide_path against pairs of path and expected form, the UTF-8 and
 * UTF-16 round trip with an unpaired surrogate, and path_from_argument restoring the exact units
 * that were turned into WTF-8.
 */
#include "platform/windows/wide.h"

#include <gtest/gtest.h>

#include "platform/text.h"

namespace kvr {
namespace {

TEST(WidePath, ResolvesDotsAndSlashesInExtendedLengthPaths) {
  struct Case {
    const wchar_t* path;
    const wchar_t* expected;
  };
  // For "\\?\C:\games\..\..\.." the parts are C:, games and three "..": the first pops "games",
  // the others find only the drive and pop nothing, and a lone drive gets its back slash.
  static const Case kCases[] = {
      {LR"(\\?\C:\games\Valheim)", LR"(\\?\C:\games\Valheim)"},
      {LR"(\\?\C:\games\Valheim\..\Valheim\.\valheim.exe)", LR"(\\?\C:\games\Valheim\valheim.exe)"},
      {LR"(\\?\C:\games\Valheim/BepInEx/plugins)", LR"(\\?\C:\games\Valheim\BepInEx\plugins)"},
      {LR"(\\?\C:\games\\\Valheim)", LR"(\\?\C:\games\Valheim)"},
      {LR"(\\?\C:\games\..\..\..)", LR"(\\?\C:\)"},
      {LR"(\\?\C:)", LR"(\\?\C:\)"},
      {LR"(\\?\C:\games\)", LR"(\\?\C:\games\)"},
      {LR"(\\?\UNC\server\share\..\x)", LR"(\\?\UNC\server\share\x)"},
      // Ordinary paths are the system's to parse.
      {LR"(C:\games\..\x/y)", LR"(C:\games\..\x/y)"},
      {LR"(Valheim\.\x)", LR"(Valheim\.\x)"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(wide_path(std::filesystem::path(c.path)), c.expected) << from_wide(c.path);
  }
}

TEST(WideText, ConvertsBothWaysAndReplacesUnpairedSurrogates) {
  EXPECT_EQ(to_wide("Valh\xC3\xB6ll \xF0\x9F\x8C\xB2"), L"Valh\u00F6ll \U0001F332");
  EXPECT_EQ(from_wide(L"Valh\u00F6ll \U0001F332"), "Valh\xC3\xB6ll \xF0\x9F\x8C\xB2");
  // A high surrogate with nothing after it; both from_wide and display_path give U+FFFD in its
  // place.
  const wchar_t unpaired[] = {L'a', static_cast<wchar_t>(0xD800), L'b', 0};
  EXPECT_EQ(from_wide(unpaired),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(display_path(std::filesystem::path(unpaired)),
            "a\xEF\xBF\xBD"
            "b");
}

TEST(PathFromArgument, KeepsTheCommandLineUnitsExactly) {
  struct Case {
    std::wstring typed;
  };
  // A lone high surrogate, then a lone low surrogate before a valid pair: WTF-8 keeps each unit,
  // unlike the UTF-8 of from_wide.
  const Case cases[] = {{L"C:\\Jeux\\Valheim \u00E9t\u00E9"}, {L"Valheim\xD800"}, {L"\xDFFFx\xD83D\xDE00"}};
  for (const Case& c : cases) {
    const std::string argument =
        utf16_to_wtf8(std::u16string_view(reinterpret_cast<const char16_t*>(c.typed.data()), c.typed.size()));
    // The path's native form must hold the typed units exactly, surrogates included.
    EXPECT_EQ(path_from_argument(argument).native(), c.typed) << argument;
  }
}

}  // namespace
}  // namespace kvr
