#include "platform/file_system.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "platform/temp_folder.h"

namespace kvr {
namespace {

std::string content(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs `copy` as an ordinary user: root may open any file for writing, so a read-only target would never refuse it.
// Returns what the copy reported, as an exit code: 0 for success, else the system's error code.
int copy_as_ordinary_user(const std::filesystem::path& from, const std::filesystem::path& to) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(125);
    Result<void> copied = make_file_system()->copy_file(from, to);
    ::_exit(copied ? 0 : (copied.error().os_error() ? copied.error().os_error()->code : 126));
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 127;
}

TEST(PosixFileSystemTest, CopyReplacesAReadOnlyFileInAWritableFolder) {
  TempFolder dir;
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  const std::filesystem::path source = dir.write("source.dll", "new content");
  const std::filesystem::path target = dir.write("target.dll", "old content, read-only");
  ::chmod(source.c_str(), 0444);
  ::chmod(target.c_str(), 0444);
  ASSERT_EQ(copy_as_ordinary_user(source, target), 0);
  EXPECT_EQ(content(target), "new content");
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0444u);  // the target keeps its own permissions, as on Windows
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);  // nothing left beside it

  // A folder that refuses writing still refuses the copy, and the target is left as it was.
  const std::filesystem::path locked = dir.path() / "locked";
  std::filesystem::create_directories(locked);
  const std::filesystem::path kept = dir.write("locked/kept.dll", "kept");
  ::chmod(kept.c_str(), 0444);
  ::chmod(locked.c_str(), 0555);
  EXPECT_EQ(copy_as_ordinary_user(source, kept), EACCES);
  EXPECT_EQ(content(kept), "kept");
  ::chmod(locked.c_str(), 0755);
}

}  // namespace
}  // namespace kvr
