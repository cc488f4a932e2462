#include "platform/file_system.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "platform/testing/temp_folder.h"

namespace kvr {
namespace {

std::string content(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(PosixFileSystemTest, CopyToNewFileTakesTheSourcesPermissions) {
  TempFolder dir;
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
    std::filesystem::remove(copy);
    std::filesystem::remove(source);
  }
}

TEST(PosixFileSystemTest, CopyToNewFileRefusesALinkAtTheNewName) {
  TempFolder dir;
  const std::filesystem::path source = dir.write("source.dll", "new");
  const std::filesystem::path outside = dir.write("outside.dll", "outside");
  std::filesystem::create_symlink(outside, dir.path() / "link.dll");
  std::filesystem::create_symlink(dir.path() / "absent.dll", dir.path() / "dangling.dll");
  for (const char* name : {"link.dll", "dangling.dll"}) {
    Result<bool> copied = make_file_system()->copy_to_new_file(source, dir.path() / name);
    ASSERT_TRUE(copied.has_value()) << name << ": " << copied.error().to_string();
    EXPECT_FALSE(*copied) << name;
  }
  EXPECT_EQ(content(outside), "outside");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "absent.dll"));
}

}  // namespace
}  // namespace kvr
