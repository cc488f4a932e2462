/*
 * Checks the tool folder's path helpers on an in-memory game folder: the file names they produce,
 * journal detection, and which run ids give a backup folder.
 */
#include "engine/tool_folder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/testing/memory_file_system.h"

namespace kvr {
namespace {

class ToolFolderTest : public testing::Test {
 protected:
  MemoryFileSystem files_;
  MemoryFolder game_{files_, MemoryFileSystem::root() / "game"};
};

TEST_F(ToolFolderTest, PathsLieInTheToolFolder) {
  const std::filesystem::path folder = game_.path() / ".kvr-mod-manager";
  // The tool folder does not exist yet, and safe_join still gives these paths.
  EXPECT_EQ(*state_path(files_, game_.path()), folder / "state.json");
  EXPECT_EQ(*journal_path(files_, game_.path()), folder / "transaction.json");
  EXPECT_EQ(*lock_path(files_, game_.path()), folder / "install.lock");
}

TEST_F(ToolFolderTest, JournalExistsForAnyContentOnly) {
  EXPECT_FALSE(*journal_exists(files_, game_.path()));
  // An empty file is enough for the journal to count as present.
  game_.write(std::filesystem::path(kToolFolderName) / kJournalFileName, "");
  EXPECT_TRUE(*journal_exists(files_, game_.path()));
}

TEST_F(ToolFolderTest, BackupFolderTakesOnlyDigitsAndHyphens) {
  EXPECT_EQ(*backup_folder(files_, game_.path(), "1765650000123456789-4242"),
            game_.path() / "KVR-backups" / "1765650000123456789-4242");
  // 99 characters is the longest run id accepted.
  EXPECT_TRUE(backup_folder(files_, game_.path(), std::string(99, '7')).has_value());
  // These cover one character too many, the empty id, a letter, a dot, both separators and "..",
  // and each must get the same message.
  for (const std::string& run_id : {std::string(100, '7'), std::string(), std::string("12a"), std::string("1.2"),
                                    std::string("1/2"), std::string("1\\2"), std::string("..")}) {
    Result<std::filesystem::path> folder = backup_folder(files_, game_.path(), run_id);
    ASSERT_FALSE(folder.has_value()) << run_id;
    EXPECT_EQ(folder.error().to_string(), "Identifiant de sauvegarde invalide") << run_id;
  }
}

}  // namespace
}  // namespace kvr
