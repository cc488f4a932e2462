#include "platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/file_time.h"
#include "platform/posix/descriptors.h"
#include "platform/posix/system_error.h"

namespace kvr {
namespace {

FileKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::kFile;
  if (S_ISDIR(mode)) return FileKind::kDirectory;
  return FileKind::kOther;
}

// Copies what is left of `in` to `out`. The kernel copies within the file system where it can (copy_file_range);
// across file systems, or where the call is missing, plain reads and writes do it. Returns 0 or the errno.
int copy_content(int in, int out) {
  bool in_kernel = true;
  for (;;) {
    if (in_kernel) {
      const ssize_t n = retry_on_interrupt([&] { return ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0); });
      if (n == 0) return 0;
      if (n > 0) continue;
      if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return errno;
      in_kernel = false;
    }
    char buffer[65536];
    const ssize_t n = retry_on_interrupt([&] { return ::read(in, buffer, sizeof buffer); });
    if (n == 0) return 0;
    if (n < 0) return errno;
    if (const int code = write_all(out, std::string_view(buffer, static_cast<size_t>(n))); code != 0) return code;
  }
}

class PosixWritableFile final : public WritableFile {
 public:
  explicit PosixWritableFile(int fd) : fd_(fd) {}

  Result<void> write(std::string_view bytes) override {
    if (const int code = write_all(fd_.get(), bytes); code != 0) return system_error(code);
    return ok();
  }

  Result<void> flush() override {
    if (::fsync(fd_.get()) != 0) return system_error(errno);
    return ok();
  }

 private:
  UniqueFd fd_;
};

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
    return FileAttributes{kind_of(info.st_mode), S_ISLNK(info.st_mode), static_cast<std::uint64_t>(info.st_size),
                          unix_ns_from_seconds(info.st_mtim.tv_sec, info.st_mtim.tv_nsec)};
  }

  Result<void> visit_folder(const std::filesystem::path& path, const FolderVisitor& visit) override {
    const std::unique_ptr<DIR, FolderCloser> folder(::opendir(path.c_str()));
    if (folder == nullptr) return system_error(errno);
    for (;;) {
      // readdir reports its failure only through errno, and leaves it alone at the end of the folder.
      errno = 0;
      const dirent* entry = ::readdir(folder.get());
      if (entry == nullptr) {
        if (errno != 0) return system_error(errno);
        return ok();
      }
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      FolderEntry listed{std::filesystem::path(std::string(name)), FileKind::kOther, false};
      if (entry->d_type != DT_UNKNOWN) {
        listed.kind = entry->d_type == DT_REG   ? FileKind::kFile
                      : entry->d_type == DT_DIR ? FileKind::kDirectory
                                                : FileKind::kOther;
        listed.is_link = entry->d_type == DT_LNK;
      } else {
        // Some file systems leave the type out of the listing; lstat tells it, without following a link.
        struct stat info {};
        if (::fstatat(::dirfd(folder.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
          return system_error(errno);
        }
        listed.kind = kind_of(info.st_mode);
        listed.is_link = S_ISLNK(info.st_mode);
      }
      if (Result<void> visited = visit(std::move(listed)); !visited) return visited;
    }
  }

  Result<void> create_folders(const std::filesystem::path& path) override {
    if (::mkdir(path.c_str(), 0777) == 0) return ok();
    const int code = errno;
    if (code == EEXIST) return existing_folder(path);
    if (code != ENOENT) return system_error(code);
    // A folder above is missing: create the chain from the top down, then this one.
    const std::filesystem::path parent = path.parent_path();
    if (parent.empty() || parent == path) return system_error(code);
    if (Result<void> made = create_folders(parent); !made) return made;
    if (::mkdir(path.c_str(), 0777) == 0) return ok();
    if (errno == EEXIST) return existing_folder(path);
    return system_error(errno);
  }

  Result<bool> create_new_folder(const std::filesystem::path& path) override {
    if (::mkdir(path.c_str(), 0777) == 0) return true;
    if (errno == EEXIST) return false;
    return system_error(errno);
  }

  Result<std::unique_ptr<WritableFile>> create_new_file(const std::filesystem::path& path, FileUse) override {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) return std::unique_ptr<WritableFile>();
      return system_error(errno);
    }
    return std::unique_ptr<WritableFile>(std::make_unique<PosixWritableFile>(fd));
  }

  Result<bool> copy_to_new_file(const std::filesystem::path& from, const std::filesystem::path& to) override {
    UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.valid()) return system_error(errno);
    struct stat source {};
    if (::fstat(in.get(), &source) != 0) return system_error(errno);
    // O_EXCL also refuses a link at `to`, dangling or not: the copy never writes through a name that exists.
    UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, source.st_mode & 07777));
    if (!out.valid()) {
      if (errno == EEXIST) return false;
      return system_error(errno);
    }
    if (const int code = copy_content(in.get(), out.get()); code != 0) {
      ::unlink(to.c_str());
      return system_error(code);
    }
    return true;
  }

  Result<void> rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) override {
    // rename replaces the target atomically within a file system.
    if (::rename(from.c_str(), to.c_str()) != 0) return system_error(errno);
    return ok();
  }

  Result<void> remove_file(const std::filesystem::path& path) override {
    if (::unlink(path.c_str()) != 0) return system_error(errno);
    return ok();
  }

  Result<void> remove_folder(const std::filesystem::path& path) override {
    if (::rmdir(path.c_str()) != 0) return system_error(errno);
    return ok();
  }

  Result<void> flush_file(const std::filesystem::path& path) override { return fsync_path(path, O_RDONLY); }

  Result<void> flush_folder(const std::filesystem::path& path) override {
    Result<void> flushed = fsync_path(path, O_RDONLY | O_DIRECTORY);
    // EINVAL: a file system that cannot flush a folder (some network and FUSE ones) has nothing more to offer.
    if (!flushed && flushed.error().os_error() && flushed.error().os_error()->code == EINVAL) return ok();
    return flushed;
  }

 private:
  // fsync through a descriptor opened only for it; Linux flushes a file or folder opened for reading alike.
  static Result<void> fsync_path(const std::filesystem::path& path, int flags) {
    UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC));
    if (!fd.valid()) return system_error(errno);
    if (::fsync(fd.get()) != 0) return system_error(errno);
    return ok();
  }

  // After EEXIST: success if `path` is a folder (links followed), the system's error otherwise.
  Result<void> existing_folder(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return system_error(errno);
    if (!S_ISDIR(info.st_mode)) return system_error(EEXIST);
    return ok();
  }
};

}  // namespace

// Nothing to wait for: POSIX renames and deletions do not stop at other processes' open files.
std::unique_ptr<FileSystem> make_file_system(HeldFileNotice) { return std::make_unique<PosixFileSystem>(); }

}  // namespace kvr
