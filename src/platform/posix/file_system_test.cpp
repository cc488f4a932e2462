/*
 * Tests the POSIX file system's copy_to_new_file and attributes. A copy takes the source's
 * permission bits narrowed by the umask and refuses to write through a link at the new name. A
 * modification time too large for 64-bit nanoseconds saturates.
 */
#include "platform/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <limits>

#include "platform/testing/temp_folder.h"

namespace kvr {
namespace {

std::string content(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(PosixFileSystemTest, CopyToNewFileTakesTheSourcesPermissions) {
  TempFolder dir;
  // umask can only be read by setting it, so it is set to 0 and at once restored. Under a umask of
  // 022, for example, the source modes 0444 and 0750 keep their bits.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  for (const mode_t mode : {0444, 0750, 0600}) {
    SCOPED_TRACE(mode);
    const std::filesystem::path source = dir.write("source.dll", "content");
    const std::filesystem::path copy = dir.path() / "copy.dll";
    ASSERT_EQ(::chmod(source.c_str(), mode), 0);
    Result<bool> copied = make_file_system()->copy_to_new_file(source, copy);
    ASSERT_TRUE(copied.has_value()) << copied.error().to_string();
    EXPECT_TRUE(*copied);
    struct stat info {};
    ASSERT_EQ(::stat(copy.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, mode & ~mask);
    EXPECT_EQ(content(copy), "content");
    // The copy opens with O_EXCL, so both files go before the next mode to leave its name free.
    std::filesystem::remove(copy);
    std::filesystem::remove(source);
  }
}

// A file time past 2262 does not fit in 64-bit nanoseconds: it reads as the largest time, never as one before 1970.
TEST(PosixFileSystemTest, FileTimeBeyondTheRangeSaturates) {
  TempFolder dir;
  const std::filesystem::path file = dir.write("far.txt", "x");
  // UTIME_OMIT leaves the access time alone; only the modification time is set.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {13'569'465'600, 0}};  // the year 2400
  if (::utimensat(AT_FDCWD, file.c_str(), times, 0) != 0) GTEST_SKIP() << "the file system refuses the time";
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // A file system that stores a different time than asked cannot test the saturation, so the test
  // skips instead of failing.
  if (info.st_mtim.tv_sec != 13'569'465'600) GTEST_SKIP() << "the file system cannot hold the time";
  Result<FileAttributes> attributes = make_file_system()->attributes(file, LinkMode::kFollow);
  ASSERT_TRUE(attributes.has_value()) << attributes.error().to_string();
  EXPECT_EQ(attributes->last_write_ns, std::numeric_limits<std::int64_t>::max());
}

TEST(PosixFileSystemTest, CopyToNewFileRefusesALinkAtTheNewName) {
  TempFolder dir;
  const std::filesystem::path source = dir.write("source.dll", "new");
  const std::filesystem::path outside = dir.write("outside.dll", "outside");
  std::filesystem::create_symlink(outside, dir.path() / "link.dll");
  std::filesystem::create_symlink(dir.path() / "absent.dll", dir.path() / "dangling.dll");
  // A link to an existing file and a dangling link must both be refused with false rather than an
  // error.
  for (const char* name : {"link.dll", "dangling.dll"}) {
    Result<bool> copied = make_file_system()->copy_to_new_file(source, dir.path() / name);
    ASSERT_TRUE(copied.has_value()) << name << ": " << copied.error().to_string();
    EXPECT_FALSE(*copied) << name;
  }
  // The link's target keeps its content and the dangling link's target is never created, so
  // nothing was written through either link.
  EXPECT_EQ(content(outside), "outside");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "absent.dll"));
}

}  // namespace
}  // namespace kvr
