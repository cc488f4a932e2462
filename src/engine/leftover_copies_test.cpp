/*
 * Tests the copy-name rule case by case, then both removal functions on an in-memory file system.
 * That file system holds real copies and player files that look like copies. It also holds folders
 * and a link named like copies.
 */
#include "engine/leftover_copies.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testing/memory_file_system.h"

namespace kvr {
namespace {

TEST(LeftoverCopiesTest, OnlyTheToolsOwnNamesAreCopies) {
  struct Case {
    std::string name;
    bool copy;
  };
  // Only the exact lower-case prefix at the start of the name, followed by exactly six allowed
  // characters, qualifies. Too few or too many characters, a '-' or '.' in the random part, a bare
  // prefix and a prefix in mid-name all fail.
  const std::vector<Case> cases = {
      {".kvr-tmp-Ab12Cd", true},  {".kvr-tmp-zzzzzz", true},  {".kvr-tmp-Ab12C", false}, {".kvr-tmp-Ab12Cde", false},
      {".kvr-tmp-Ab-2Cd", false}, {".kvr-tmp-Ab12C.", false}, {".tmpAb12Cd", false},     {"kvr-tmp-Ab12Cd", false},
      {".KVR-TMP-Ab12Cd", false}, {"Mod.dll", false},         {".kvr-tmp-", false},      {"x.kvr-tmp-Ab12Cd", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_tool_copy_name(c.name), c.copy) << c.name;
}

class RemoveToolCopiesTest : public testing::Test {
 protected:
  RemoveToolCopiesTest() {
    files_.add_file(folder_ / ".kvr-tmp-Ab12Cd", "a copy");
    files_.add_file(folder_ / "Sub/.kvr-tmp-XyZ789", "a copy further down");
    // The player's, whatever they look like.
    files_.add_file(folder_ / ".tmpAb12Cd", "the player's");
    files_.add_file(folder_ / ".kvr-tmp-Ab12Cde", "the player's");
    files_.add_file(folder_ / "Mod.dll", "a mod");
    // Folders and a link carrying copy-like names must survive, since only regular files are
    // removed.
    files_.add_folder(folder_ / ".kvr-tmp-Folder/");
    files_.add_file(folder_ / ".kvr-tmp-Fold3r/inside", "in a folder of that name");
    files_.add_link(folder_ / ".kvr-tmp-L1nk00", folder_ / "Mod.dll");
  }

  MemoryFileSystem files_;
  const std::filesystem::path folder_ = MemoryFileSystem::root() / "game/BepInEx/plugins";
};

TEST_F(RemoveToolCopiesTest, RemovesOnlyCopiesInTheFolder) {
  remove_tool_copies(files_, folder_);
  EXPECT_FALSE(files_.exists(folder_ / ".kvr-tmp-Ab12Cd"));
  // The copy in Sub stays, because remove_tool_copies does not descend into subfolders.
  EXPECT_TRUE(files_.exists(folder_ / "Sub/.kvr-tmp-XyZ789"));
  for (const char* kept :
       {".tmpAb12Cd", ".kvr-tmp-Ab12Cde", "Mod.dll", ".kvr-tmp-Folder", ".kvr-tmp-Fold3r/inside", ".kvr-tmp-L1nk00"}) {
    EXPECT_TRUE(files_.exists(folder_ / kept)) << kept;
  }
}

TEST_F(RemoveToolCopiesTest, BelowReachesEveryFolderButNoLink) {
  files_.add_file(MemoryFileSystem::root() / "elsewhere/.kvr-tmp-Ab12Cd", "not below");
  // A link to a folder that holds a copy: the walk must not follow it, so that copy remains.
  files_.add_link(folder_ / "Linked", MemoryFileSystem::root() / "elsewhere");
  remove_tool_copies_below(files_, folder_);
  EXPECT_FALSE(files_.exists(folder_ / ".kvr-tmp-Ab12Cd"));
  EXPECT_FALSE(files_.exists(folder_ / "Sub/.kvr-tmp-XyZ789"));
  EXPECT_TRUE(files_.exists(MemoryFileSystem::root() / "elsewhere/.kvr-tmp-Ab12Cd"));
  EXPECT_EQ(*files_.content(folder_ / ".tmpAb12Cd"), "the player's");
  EXPECT_TRUE(files_.exists(folder_ / ".kvr-tmp-Fold3r/inside"));
}

TEST_F(RemoveToolCopiesTest, MissingFolderIsNothingToDo) {
  remove_tool_copies(files_, folder_ / "missing");
  remove_tool_copies_below(files_, folder_ / "missing");
  EXPECT_TRUE(files_.exists(folder_ / ".kvr-tmp-Ab12Cd"));
}

}  // namespace
}  // namespace kvr
