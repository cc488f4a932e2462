#include "manifest/path_rules.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/testing/faulty_file_system.h"
#include "platform/testing/memory_file_system.h"
#include "platform/testing/temp_folder.h"
#include "platform/text.h"

namespace kvr {
namespace {

struct Case {
  std::string text;
  std::string expected;  // the error text, or "" when the text is accepted
};

std::string outcome(const Result<std::filesystem::path>& result) { return result ? "" : result.error().to_string(); }

std::string repeat(std::string_view piece, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += piece;
  return out;
}

TEST(CheckRelativePath, AcceptsPlainComponentsAndRefusesEachFault) {
  const std::string long_name = "bepinex/plugins/" + repeat("a", 1024 - 16);
  const std::string two_byte_name = repeat("\xC3\xA9", 512);  // 512 times U+00E9: exactly 1,024 bytes
  const Case cases[] = {
      {"BepInEx/plugins/Mod/Mod.dll", ""},
      {"BepInEx\\plugins\\a.dll", ""},
      {"folder/caf\xC3\xA9.dll", ""},
      {".hidden/.con", ""},
      {"console.txt", ""},
      {"com10", ""},
      {"auxiliary.dll", ""},
      {"a b/c", ""},
      {long_name, ""},
      {two_byte_name, ""},
      {long_name + "a", "Chemin invalide"},
      {two_byte_name + "a", "Chemin invalide"},
      {"", "Chemin invalide"},
      {"/bepinex/plugins/a.dll", "Chemin non relatif : /bepinex/plugins/a.dll"},
      {"bepinex//plugins/a.dll", "Chemin non relatif : bepinex//plugins/a.dll"},
      {"bepinex/plugins/../a.dll", "Chemin non relatif : bepinex/plugins/../a.dll"},
      {"./a.dll", "Chemin non relatif : ./a.dll"},
      {"bepinex/plugins/", "Chemin non relatif : bepinex/plugins/"},
      {"a\\\\b", "Chemin non relatif : a\\\\b"},
      {"\\\\server\\share", "Chemin non relatif : \\\\server\\share"},
      {"bepinex/plugins/mod.", "Suffixe de chemin interdit : bepinex/plugins/mod."},
      {"bepinex/plugins/mod ", "Suffixe de chemin interdit : bepinex/plugins/mod "},
      {"mod ./x", "Suffixe de chemin interdit : mod ./x"},
      {"C:/x.dll", "Caractere de chemin interdit : C:/x.dll"},
      {"bepinex/plugins/a?.dll", "Caractere de chemin interdit : bepinex/plugins/a?.dll"},
      {"a<b", "Caractere de chemin interdit : a<b"},
      {"a>b", "Caractere de chemin interdit : a>b"},
      {"a\"b", "Caractere de chemin interdit : a\"b"},
      {"a|b", "Caractere de chemin interdit : a|b"},
      {"a*b", "Caractere de chemin interdit : a*b"},
      // Control characters and bytes that are not UTF-8 are refused, and quoted so that none reaches the console.
      {std::string("a\0b", 3), "Caractere de chemin interdit : a\\x00b"},
      {"a\tb", "Caractere de chemin interdit : a\\x09b"},
      {"bepinex/plugins/\x1B]0;x\x07.dll", "Caractere de chemin interdit : bepinex/plugins/\\x1B]0;x\\x07.dll"},
      {"a\x7F"
       "b",
       "Caractere de chemin interdit : a\\x7Fb"},
      {"a\xC2\x85"
       "b",
       "Caractere de chemin interdit : a\\u0085b"},
      {"a\xC2\x9F"
       "b",
       "Caractere de chemin interdit : a\\u009Fb"},
      {"a\xFF"
       "b",
       "Caractere de chemin interdit : a\xEF\xBF\xBD"
       "b"},
      {"a\xC2\xA0"
       "b",
       ""},  // U+00A0 is no control character
      {"x/../\x1B[2J", "Chemin non relatif : x/../\\x1B[2J"},
      {"con/\x07", "Nom Windows reserve : con/\\x07"},
      {"bepinex/plugins/AUX.dll", "Nom Windows reserve : bepinex/plugins/AUX.dll"},
      {"con", "Nom Windows reserve : con"},
      {"Con.txt", "Nom Windows reserve : Con.txt"},
      {"nul.tar.gz", "Nom Windows reserve : nul.tar.gz"},
      {"com1.dll", "Nom Windows reserve : com1.dll"},
      {"COM0", "Nom Windows reserve : COM0"},
      {"lpt9", "Nom Windows reserve : lpt9"},
      {"bepinex/plugins/lpt\xC2\xB3.txt", "Nom Windows reserve : bepinex/plugins/lpt\xC2\xB3.txt"},
      {"com\xC2\xB9", "Nom Windows reserve : com\xC2\xB9"},
      {"bepinex/plugins/CONOUT$", "Nom Windows reserve : bepinex/plugins/CONOUT$"},
      {"conin$.log", "Nom Windows reserve : conin$.log"},
      {"prn/x", "Nom Windows reserve : prn/x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(check_relative_path(c.text)), c.expected) << c.text;
  }
}

// Each row breaks two rules that are checked one after the other, so that checking them the other way round fails.
TEST(CheckRelativePath, FirstFaultingTestOfAComponentWins) {
  const std::string too_long_parent = "../" + repeat("a", 1024 - 2);
  const Case cases[] = {
      {too_long_parent, "Chemin invalide"},                   // the length before any component
      {"a./b:", "Suffixe de chemin interdit : a./b:"},        // components are tested in order
      {"b:/a.", "Caractere de chemin interdit : b:/a."},      // the same, the other way round
      {"..", "Chemin non relatif : .."},                      // ".." before its trailing dot
      {"a:.", "Suffixe de chemin interdit : a:."},            // the suffix before the characters
      {"con.a:b", "Caractere de chemin interdit : con.a:b"},  // the characters before the device names
      {"con.", "Suffixe de chemin interdit : con."},          // the suffix before the device names
      {"co:n", "Caractere de chemin interdit : co:n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(check_relative_path(c.text)), c.expected) << c.text;
  }
}

TEST(CheckRelativePath, BackslashAndSlashGiveTheSamePlatformPath) {
  const std::filesystem::path expected =
      std::filesystem::path("BepInEx") / "plugins" / path_from_utf8("\xC3\xA9t\xC3\xA9") / "a.dll";
  EXPECT_EQ(*check_relative_path("BepInEx/plugins/\xC3\xA9t\xC3\xA9/a.dll"), expected);
  EXPECT_EQ(*check_relative_path("BepInEx\\plugins\\\xC3\xA9t\xC3\xA9\\a.dll"), expected);
}

TEST(CheckDestination, AcceptsOnlyTheModAreas) {
  const Case cases[] = {
      {"BepInEx/plugins/Mod/Mod.dll", ""},
      {"WINHTTP.DLL", ""},
      {"doorstop_config.ini", ""},
      {".doorstop_version", ""},
      {"BepInEx/config/mod.cfg", ""},
      {"bepinex/core/BepInEx.Preloader.dll", ""},
      {"BEPINEX/PATCHERS/p.dll", ""},
      {"bepinex/plugins/\xC3\xA9t\xC3\xA9.dll", ""},
      {"BepInEx/other.dll", "Destination hors des mods : BepInEx/other.dll"},
      {"valheim.exe", "Destination hors des mods : valheim.exe"},
      {"bepinex/plugins", "Destination hors des mods : bepinex/plugins"},
      {"bepinex/pluginsx/a.dll", "Destination hors des mods : bepinex/pluginsx/a.dll"},
      {"winhttp.dll/x", "Destination hors des mods : winhttp.dll/x"},
      {"BepInEx/\xC3\x89/a.dll", "Destination hors des mods : BepInEx/\xC3\x89/a.dll"},
      {"bepinex/plugins/", "Chemin non relatif : bepinex/plugins/"},
      {"bepinex/plugins/../../valheim.exe", "Chemin non relatif : bepinex/plugins/../../valheim.exe"},
      {"BepInEx\\plugins\\a.dll", "La destination doit utiliser des / : BepInEx\\plugins\\a.dll"},
      {"bepinex/plugins/a\\..\\..\\x", "La destination doit utiliser des / : bepinex/plugins/a\\..\\..\\x"},
      {"", "Chemin invalide"},
      {"bepinex/plugins/nul", "Nom Windows reserve : bepinex/plugins/nul"},
      {"\x1B[2J\\x", "La destination doit utiliser des / : \\x1B[2J\\x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(check_destination(c.text)), c.expected) << c.text;
  }
}

// Each row breaks two rules that are checked one after the other.
TEST(CheckDestination, FirstFaultingRuleWins) {
  const Case cases[] = {
      {"..\\valheim.exe", "La destination doit utiliser des / : ..\\valheim.exe"},  // the separator first
      {"x/../valheim.exe", "Chemin non relatif : x/../valheim.exe"},                // then the relative path
      {"nul", "Nom Windows reserve : nul"},                                         // then the mod areas
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(check_destination(c.text)), c.expected) << c.text;
  }
}

constexpr MemoryFileSystem::LinkKind kLinkKinds[] = {MemoryFileSystem::LinkKind::kSymbolic,
                                                     MemoryFileSystem::LinkKind::kJunction};

std::string link_kind_name(MemoryFileSystem::LinkKind kind) {
  return kind == MemoryFileSystem::LinkKind::kJunction ? "junction" : "symbolic link";
}

class SafeJoinTest : public testing::Test {
 protected:
  SafeJoinTest() { files_.add_folder(base_ / "BepInEx" / "plugins"); }

  MemoryFileSystem files_;
  const std::filesystem::path base_ = files_.add_folder(MemoryFileSystem::root() / "game");
};

TEST_F(SafeJoinTest, JoinsExistingAndMissingComponents) {
  const std::filesystem::path relative = *check_destination("BepInEx/plugins/new/x.dll");
  Result<std::filesystem::path> joined = safe_join(files_, base_, relative);
  ASSERT_TRUE(joined.has_value()) << joined.error().to_string();
  EXPECT_EQ(*joined, base_ / "BepInEx" / "plugins" / "new" / "x.dll");
  EXPECT_EQ(*safe_join(files_, base_ / "absent", relative), base_ / "absent" / relative);
  EXPECT_EQ(*safe_join(files_, base_, "a/./b/"), base_ / "a" / "b");
}

// On the real disk: the system's own refusal of a name it cannot hold.
TEST_F(SafeJoinTest, ReportsAFailedQueryWithThePathBuiltSoFar) {
  TempFolder folder;
  std::unique_ptr<FileSystem> files = make_file_system();
  const std::filesystem::path base = *files->canonicalize(folder.path());
  // A name longer than any file system allows makes the query itself fail, not merely find nothing.
  const std::string too_long(300, 'a');
  Result<FileAttributes> probe = files->attributes(base / too_long, LinkMode::kNoFollow);
  if (!probe && probe.error().is_not_found()) GTEST_SKIP() << "this system reports an over-long name as missing (Wine)";
  Result<std::filesystem::path> joined = safe_join(*files, base, std::filesystem::path(too_long) / "x.dll");
  ASSERT_FALSE(joined.has_value());
  ASSERT_EQ(joined.error().messages().size(), 1u);
  EXPECT_EQ(joined.error().messages()[0], "Acces a " + display_path(base / too_long));
  EXPECT_TRUE(joined.error().os_error().has_value());
}

TEST_F(SafeJoinTest, ReportsARefusedQueryWithThePathBuiltSoFar) {
  FaultyFileSystem refusing(files_);
  refusing.fail_query(Query::kAttributes, base_ / "BepInEx" / "plugins", Error(OsError{5, "Access is denied.", false}));
  Result<std::filesystem::path> joined = safe_join(refusing, base_, *check_destination("BepInEx/plugins/x.dll"));
  ASSERT_FALSE(joined.has_value());
  EXPECT_EQ(joined.error().to_string(),
            "Acces a " + display_path(base_ / "BepInEx" / "plugins") + ": Access is denied. (os error 5)");
}

TEST_F(SafeJoinTest, RefusesComponentsThatAreNotPlainNames) {
  for (const char* relative : {"../x", "a/../x", "./x", "/x"}) {
    Result<std::filesystem::path> joined = safe_join(files_, base_, relative);
    ASSERT_FALSE(joined.has_value()) << relative;
    EXPECT_EQ(joined.error().to_string(), "Chemin relatif attendu") << relative;
  }
}

TEST_F(SafeJoinTest, RefusesALinkOnTheWayEvenBeforeAMissingFile) {
  files_.add_folder(base_ / "elsewhere" / "plugins");
  for (const MemoryFileSystem::LinkKind kind : kLinkKinds) {
    SCOPED_TRACE(link_kind_name(kind));
    // The game's own folder first, then the link of the round before, gives way to the link.
    files_.erase(base_ / "BepInEx");
    files_.add_link(base_ / "BepInEx", base_ / "elsewhere", kind);
    Result<std::filesystem::path> joined = safe_join(files_, base_, *check_destination("BepInEx/plugins/x.dll"));
    ASSERT_FALSE(joined.has_value());
    EXPECT_EQ(joined.error().to_string(), "Lien ou jonction refuse : " + display_path(base_ / "BepInEx"));
  }
}

// A link anywhere on the way is refused, whether it is the last component or a deeper one, and whatever it points
// to: a file or a folder outside the game folder. A folder may be reached through a junction as well.
TEST_F(SafeJoinTest, RefusesALinkAtAnyComponent) {
  const std::filesystem::path outside = base_ / "outside";
  files_.add_folder(outside / "plugins");
  files_.add_file(outside / "x.dll", "MZ");
  const std::filesystem::path plugins = base_ / "BepInEx" / "plugins";
  files_.add_link(plugins / "x.dll", outside / "x.dll");
  const Case cases[] = {
      {"BepInEx/plugins/x.dll", display_path(plugins / "x.dll")},
      {"BepInEx/plugins/Mod/y.dll", display_path(plugins / "Mod")},
      {"BepInEx/plugins/Mod/sub/y.dll", display_path(plugins / "Mod")},
  };
  for (const MemoryFileSystem::LinkKind kind : kLinkKinds) {
    SCOPED_TRACE(link_kind_name(kind));
    files_.erase(plugins / "Mod");
    files_.add_link(plugins / "Mod", outside / "plugins", kind);
    for (const Case& c : cases) {
      Result<std::filesystem::path> joined = safe_join(files_, base_, *check_destination(c.text));
      ASSERT_FALSE(joined.has_value()) << c.text;
      EXPECT_EQ(joined.error().to_string(), "Lien ou jonction refuse : " + c.expected) << c.text;
    }
  }
}

}  // namespace
}  // namespace kvr
