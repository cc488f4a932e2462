/*
 * Tests write_file_durably over the real file system. A fault injected at the write, the flush or
 * the rename leaves the old content and no temporary file. Missing folders are made, and a bare
 * file name is refused.
 */
#include "platform/temporary_file.h"

#include <gtest/gtest.h>

#include <iterator>

#include "platform/testing/faulty_file_system.h"
#include "platform/testing/temp_folder.h"

namespace kvr {
namespace {

class WriteFileDurablyTest : public testing::Test {
 protected:
  TempFolder folder_;
  std::unique_ptr<FileSystem> files_ = make_file_system();
  std::unique_ptr<RandomSource> random_ = make_random_source();
};

TEST_F(WriteFileDurablyTest, FailedWriteLeavesTheTargetAndNoTemporaryFile) {
  const std::filesystem::path target = folder_.write("tool/state.json", "old");
  for (FaultPoint point : {FaultPoint::kWrite, FaultPoint::kFlush, FaultPoint::kRename}) {
    // A fresh faulty wrapper for each point starts its call counts at zero, so the fault hits the
    // first call of that kind.
    FaultyFileSystem faulty(*files_);
    faulty.fail(point);
    Result<void> written = write_file_durably(faulty, *random_, target, "{\"schema_version\": 1}");
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().to_string(), FaultyFileSystem::injected().to_string());
    EXPECT_EQ(folder_.read("tool/state.json"), "old");
    // A single entry, the target itself, shows that the temporary file was removed.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(target.parent_path()), {}), 1);
  }
}

TEST_F(WriteFileDurablyTest, CreatesMissingFoldersAndNeedsAFolderPart) {
  const std::filesystem::path target = folder_.path() / "a" / "b" / "state.json";
  ASSERT_TRUE(write_file_durably(*files_, *random_, target, "{}").has_value());
  EXPECT_EQ(folder_.read("a/b/state.json"), "{}");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(target.parent_path()), {}), 1);
  EXPECT_EQ(write_file_durably(*files_, *random_, "state.json", "{}").error().to_string(),
            "the destination has no folder");
}

}  // namespace
}  // namespace kvr
