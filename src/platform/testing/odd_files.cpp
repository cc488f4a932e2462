/*
 * Creates odd file-system entries for tests: make_odd_file first makes the parent folders, then a
 * named pipe, a folder or a file sized by resize_file, and make_symbolic_link picks a folder or
 * file link by what the target is.
 */
#include "platform/testing/odd_files.h"

#include <fstream>
#include <system_error>

namespace kvr {

Result<void> make_odd_file(OddFile kind, const std::filesystem::path& path, std::uint64_t large_size) {
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  if (error) return Error(error.message());
  switch (kind) {
    case OddFile::kNamedPipe:
      return make_named_pipe(path);
    case OddFile::kFolder:
      std::filesystem::create_directory(path, error);
      break;
    case OddFile::kLarge:
      // resize_file needs an existing file, so an empty one is created first.
      std::ofstream(path, std::ios::binary).flush();
      std::filesystem::resize_file(path, large_size, error);
      break;
  }
  if (error) return Error(error.message());
  return ok();
}

bool make_symbolic_link(const std::filesystem::path& target, const std::filesystem::path& link) {
  std::error_code error;
  if (std::filesystem::is_directory(target)) {
    std::filesystem::create_directory_symlink(target, link, error);
  } else {
    std::filesystem::create_symlink(target, link, error);
  }
  // Checking the link itself also yields false when no error was reported but no link was made.
  return !error && std::filesystem::is_symlink(std::filesystem::symlink_status(link, error));
}

}  // namespace kvr
