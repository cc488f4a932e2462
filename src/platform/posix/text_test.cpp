// Linux file names are bytes: the names a player reads must still be UTF-8.
#include "platform/text.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/file_system.h"
#include "platform/testing/temp_folder.h"

namespace kvr {
namespace {

TEST(DisplayPath, ReplacesBytesThatAreNotUtf8) {
  struct Case {
    std::string name;
    std::string expected;
  };
  const Case cases[] = {
      {"/games/Valheim", "/games/Valheim"},
      {"/jeux/\xC3\xA9t\xC3\xA9/\xF0\x9F\x8C\xB2", "/jeux/\xC3\xA9t\xC3\xA9/\xF0\x9F\x8C\xB2"},
      {"/jeux/Latin-1 \xE9t\xE9", "/jeux/Latin-1 \xEF\xBF\xBDt\xEF\xBF\xBD"},
      {"/jeux/\xE2\x82/x\xFF", "/jeux/\xEF\xBF\xBD/x\xEF\xBF\xBD"},
      // Control characters are left to the messages that quote the path.
      {"/jeux/a\x1B"
       "b",
       "/jeux/a\x1B"
       "b"},
  };
  for (const Case& c : cases) EXPECT_EQ(display_path(std::filesystem::path(c.name)), c.expected) << c.name;
}

TEST(DisplayPath, NameListedFromTheDiskComesOutAsUtf8) {
  TempFolder folder;
  folder.write("Mod \xFF.dll", "MZ");
  Result<std::vector<FolderEntry>> entries = make_file_system()->list_folder(folder.path());
  ASSERT_TRUE(entries.has_value()) << entries.error().to_string();
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ(display_path(entries->front().name), "Mod \xEF\xBF\xBD.dll");
}

}  // namespace
}  // namespace kvr
