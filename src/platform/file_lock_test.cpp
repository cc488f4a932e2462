/*
 * Tests the lock files in a temporary folder: a second open of a locked file succeeds but its lock
 * is refused at once until the first is closed, open creates or keeps a file without changing its
 * content, and a missing folder, a folder, a device or a pipe is refused.
 */
#include "platform/file_lock.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "platform/testing/odd_files.h"
#include "platform/testing/temp_folder.h"

namespace kvr {
namespace {

std::string content(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(FileLocks, SecondLockIsRefusedAtOnceUntilTheFirstIsClosed) {
  TempFolder folder;
  const std::filesystem::path path = folder.path() / "install.lock";
  std::unique_ptr<FileLocks> locks = make_file_locks();
  Result<std::unique_ptr<LockFile>> first = locks->open(path);
  ASSERT_TRUE(first.has_value()) << first.error().to_string();
  ASSERT_TRUE((*first)->try_lock().has_value());

  // Opening takes no lock, so the second open succeeds while the first holds the lock.
  Result<std::unique_ptr<LockFile>> second = locks->open(path);
  ASSERT_TRUE(second.has_value()) << second.error().to_string();
  Result<void> refused = (*second)->try_lock();
  ASSERT_FALSE(refused.has_value());
  ASSERT_TRUE(refused.error().os_error().has_value());
  // EWOULDBLOCK on Linux, ERROR_LOCK_VIOLATION on Windows.
  const int code = refused.error().os_error()->code;
  EXPECT_TRUE(code == 11 || code == 33) << refused.error().to_string();

  // Destroying the first LockFile closes its file and so releases its lock.
  first->reset();
  EXPECT_TRUE((*second)->try_lock().has_value());
}

TEST(FileLocks, OpenCreatesAnEmptyFileAndKeepsAnExistingOnesContent) {
  TempFolder folder;
  std::unique_ptr<FileLocks> locks = make_file_locks();
  // Opening alone creates the file, with no lock taken.
  ASSERT_TRUE(locks->open(folder.path() / "new.lock").has_value());
  EXPECT_TRUE(std::filesystem::is_regular_file(folder.path() / "new.lock"));
  EXPECT_EQ(std::filesystem::file_size(folder.path() / "new.lock"), 0u);

  std::ofstream(folder.path() / "old.lock") << "left by an earlier run";
  Result<std::unique_ptr<LockFile>> old = locks->open(folder.path() / "old.lock");
  ASSERT_TRUE(old.has_value());
  EXPECT_TRUE((*old)->try_lock().has_value());
  // The content must survive both open and try_lock.
  EXPECT_EQ(content(folder.path() / "old.lock"), "left by an earlier run");
}

TEST(FileLocks, MissingFolderIsNotFound) {
  TempFolder folder;
  // The missing folder is not made, so the open fails.
  Result<std::unique_ptr<LockFile>> lock = make_file_locks()->open(folder.path() / "absent" / "install.lock");
  ASSERT_FALSE(lock.has_value());
  EXPECT_TRUE(lock.error().is_not_found()) << lock.error().to_string();
}

TEST(FileLocks, OnlyARegularFileIsALockFile) {
  TempFolder folder;
  std::unique_ptr<FileLocks> locks = make_file_locks();
  Result<std::unique_ptr<LockFile>> in_folder = locks->open(folder.path());
  ASSERT_FALSE(in_folder.has_value());
  // A folder is refused by the system itself, so its error is a system one rather than "not a
  // regular file".
  EXPECT_TRUE(in_folder.error().os_error().has_value()) << in_folder.error().to_string();

  std::vector<std::filesystem::path> odd = {null_device_path()};
  const std::filesystem::path pipe = folder.path() / "install.lock";
  // The null device is tried everywhere, a named pipe only where one can be made.
  if (make_named_pipe(pipe)) odd.push_back(pipe);
  for (const std::filesystem::path& path : odd) {
    Result<std::unique_ptr<LockFile>> lock = locks->open(path);
    ASSERT_FALSE(lock.has_value()) << path;
    EXPECT_EQ(lock.error().to_string(), "not a regular file") << path;
  }
}

}  // namespace
}  // namespace kvr
