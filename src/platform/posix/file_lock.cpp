#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_reader.h"
#include "platform/posix/system_error.h"

namespace kvr {
namespace {

// flock rather than fcntl locks: an flock lock belongs to the open file, so a second open in the same process is
// refused as another process would be, and closing some other descriptor of the file does not drop it.
class PosixLockFile final : public LockFile {
 public:
  explicit PosixLockFile(int fd) : fd_(fd) {}
  PosixLockFile(const PosixLockFile&) = delete;
  PosixLockFile& operator=(const PosixLockFile&) = delete;
  ~PosixLockFile() override { ::close(fd_); }

  Result<void> try_lock() override {
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EINTR) return system_error(errno);
    }
    return ok();
  }

 private:
  int fd_;
};

class PosixFileLocks final : public FileLocks {
 public:
  Result<std::unique_ptr<LockFile>> open(const std::filesystem::path& path) override {
    // Without blocking, so that a named pipe in the lock file's place is refused at once rather than waited on.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) return system_error(errno);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
      const int code = errno;
      ::close(fd);
      return system_error(code);
    }
    if (!S_ISREG(info.st_mode)) {
      ::close(fd);
      return Error(kNotRegularFile);
    }
    return std::unique_ptr<LockFile>(std::make_unique<PosixLockFile>(fd));
  }
};

}  // namespace

std::unique_ptr<FileLocks> make_file_locks() { return std::make_unique<PosixFileLocks>(); }

}  // namespace kvr
