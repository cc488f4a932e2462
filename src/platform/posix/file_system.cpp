#include "platform/file_system.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "platform/posix/system_error.h"

namespace kvr {
namespace {

FileKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::kFile;
  if (S_ISDIR(mode)) return FileKind::kDirectory;
  return FileKind::kOther;
}

class PosixFileSystem final : public FileSystem {
 public:
  Result<std::filesystem::path> canonicalize(const std::filesystem::path& path) override {
    // realpath resolves a relative path against the working folder and follows every link on the way.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return system_error(errno);
    std::filesystem::path result(resolved);
    std::free(resolved);
    return result;
  }

  Result<FileAttributes> attributes(const std::filesystem::path& path, LinkMode mode) override {
    struct stat info {};
    const int status = mode == LinkMode::kFollow ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
    if (status != 0) return system_error(errno);
    return FileAttributes{kind_of(info.st_mode), S_ISLNK(info.st_mode)};
  }
};

}  // namespace

std::unique_ptr<FileSystem> make_file_system() { return std::make_unique<PosixFileSystem>(); }

}  // namespace kvr
