#include "manifest/path_rules.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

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
      {std::string("a\0b", 3), std::string("Caractere de chemin interdit : a\0b", 34)},
      {"a\tb", "Caractere de chemin interdit : a\tb"},
      {"a\x7F"
       "b",
       "Caractere de chemin interdit : a\x7F"
       "b"},
      {"a\xC2\x85"
       "b",
       "Caractere de chemin interdit : a\xC2\x85"
       "b"},  // U+0085
      {"a\xC2\x9F"
       "b",
       "Caractere de chemin interdit : a\xC2\x9F"
       "b"},  // U+009F
      {"a\xC2\xA0"
       "b",
       ""},  // U+00A0 is no control character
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

TEST(CheckRelativePath, FirstFaultingTestOfAComponentWins) {
  const Case cases[] = {
      {"a./b:", "Suffixe de chemin interdit : a./b:"},  // components are tested in order
      {"con.", "Suffixe de chemin interdit : con."},    // the suffix test comes before the device names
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
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(check_destination(c.text)), c.expected) << c.text;
  }
}

class SafeJoinTest : public testing::Test {
 protected:
  void SetUp() override {
    base_ = std::filesystem::temp_directory_path() / ("kvr-safe-join-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(base_ / "BepInEx" / "plugins");
    base_ = *files_->canonicalize(base_);
  }
  void TearDown() override { std::filesystem::remove_all(base_); }

  bool make_directory_link(const std::filesystem::path& target, const std::filesystem::path& link) {
    std::error_code error;
    std::filesystem::create_directory_symlink(target, link, error);
    return !error && std::filesystem::is_symlink(std::filesystem::symlink_status(link, error));
  }

  std::unique_ptr<FileSystem> files_ = make_file_system();
  std::filesystem::path base_;
};

TEST_F(SafeJoinTest, JoinsExistingAndMissingComponents) {
  const std::filesystem::path relative = *check_destination("BepInEx/plugins/new/x.dll");
  Result<std::filesystem::path> joined = safe_join(*files_, base_, relative);
  ASSERT_TRUE(joined.has_value()) << joined.error().to_string();
  EXPECT_EQ(*joined, base_ / "BepInEx" / "plugins" / "new" / "x.dll");
  EXPECT_EQ(*safe_join(*files_, base_ / "absent", relative), base_ / "absent" / relative);
  EXPECT_EQ(*safe_join(*files_, base_, "a/./b/"), base_ / "a" / "b");
}

TEST_F(SafeJoinTest, ReportsAFailedQueryWithThePathBuiltSoFar) {
  // A name longer than any file system allows makes the query itself fail, not merely find nothing.
  const std::string too_long(300, 'a');
  Result<FileAttributes> probe = files_->attributes(base_ / too_long, LinkMode::kNoFollow);
  if (!probe && probe.error().is_not_found()) GTEST_SKIP() << "this system reports an over-long name as missing (Wine)";
  Result<std::filesystem::path> joined = safe_join(*files_, base_, std::filesystem::path(too_long) / "x.dll");
  ASSERT_FALSE(joined.has_value());
  ASSERT_EQ(joined.error().messages().size(), 1u);
  EXPECT_EQ(joined.error().messages()[0], "Acces a " + display_path(base_ / too_long));
  EXPECT_TRUE(joined.error().os_error().has_value());
}

TEST_F(SafeJoinTest, RefusesComponentsThatAreNotPlainNames) {
  for (const char* relative : {"../x", "a/../x", "./x", "/x"}) {
    Result<std::filesystem::path> joined = safe_join(*files_, base_, relative);
    ASSERT_FALSE(joined.has_value()) << relative;
    EXPECT_EQ(joined.error().to_string(), "Chemin relatif attendu") << relative;
  }
}

TEST_F(SafeJoinTest, RefusesALinkOnTheWayEvenBeforeAMissingFile) {
  std::filesystem::remove_all(base_ / "BepInEx");
  std::filesystem::create_directories(base_ / "elsewhere" / "plugins");
  if (!make_directory_link(base_ / "elsewhere", base_ / "BepInEx")) {
    GTEST_SKIP() << "this system cannot create symbolic links";
  }
  Result<std::filesystem::path> joined = safe_join(*files_, base_, *check_destination("BepInEx/plugins/x.dll"));
  ASSERT_FALSE(joined.has_value());
  EXPECT_EQ(joined.error().to_string(), "Lien ou jonction refuse : " + display_path(base_ / "BepInEx"));
}

}  // namespace
}  // namespace kvr
