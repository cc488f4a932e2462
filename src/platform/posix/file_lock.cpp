#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <utility>

#include "platform/file_reader.h"
#include "platform/posix/descriptors.h"
#include "platform/posix/system_error.h"

namespace kvr {
namespace {

// flock rather than fcntl locks: an flock lock belongs to the open file, so a second open in the same process is
// refused as another process would be, and closing some other descriptor of the file does not drop it.
class PosixLockFile final : public LockFile {
 public:
  explicit PosixLockFile(UniqueFd fd) : fd_(std::move(fd)) {}

  Result<void> try_lock() override {
    if (retry_on_interrupt([&] { return ::flock(fd_.get(), LOCK_EX | LOCK_NB); }) != 0) return system_error(errno);
    return ok();
  }

 private:
  UniqueFd fd_;
};

class PosixFileLocks final : public FileLocks {
 public:
  Result<std::unique_ptr<LockFile>> open(const std::filesystem::path& path) override {
    // Without blocking, so that a named pipe in the lock file's place is refused at once rather than waited on.
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666));
    if (!fd.valid()) return system_error(errno);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return system_error(errno);
    if (!S_ISREG(info.st_mode)) return Error(kNotRegularFile);
    return std::unique_ptr<LockFile>(std::make_unique<PosixLockFile>(std::move(fd)));
  }
};

}  // namespace

std::unique_ptr<FileLocks> make_file_locks() { return std::make_unique<PosixFileLocks>(); }

}  // namespace kvr
