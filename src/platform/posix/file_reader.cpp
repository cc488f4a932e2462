#include "platform/file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <utility>

#include "platform/posix/system_error.h"

namespace kvr {
namespace {

class PosixReadableFile final : public ReadableFile {
 public:
  PosixReadableFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  ~PosixReadableFile() override { ::close(fd_); }
  PosixReadableFile(const PosixReadableFile&) = delete;
  PosixReadableFile& operator=(const PosixReadableFile&) = delete;

  std::uint64_t size() const override { return size_; }

  Result<std::size_t> read(std::span<std::byte> buffer) override {
    for (;;) {
      const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return system_error(errno);
    }
  }

 private:
  int fd_;
  std::uint64_t size_;
};

class PosixRandomAccessFile final : public RandomAccessFile {
 public:
  PosixRandomAccessFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  ~PosixRandomAccessFile() override { ::close(fd_); }
  PosixRandomAccessFile(const PosixRandomAccessFile&) = delete;
  PosixRandomAccessFile& operator=(const PosixRandomAccessFile&) = delete;

  std::uint64_t size() const override { return size_; }

  Result<std::size_t> read_at(std::uint64_t offset, std::span<std::byte> buffer) override {
    std::size_t done = 0;
    // pread may return less than asked before the end (a signal, a network file system): go on until the end.
    while (done < buffer.size()) {
      if (offset + done > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) break;
      const ssize_t n = ::pread(fd_, buffer.data() + done, buffer.size() - done, static_cast<off_t>(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return system_error(errno);
      }
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
    }
    return done;
  }

 private:
  int fd_;
  std::uint64_t size_;
};

// Opens `path` read-only, for a regular file only; returns the descriptor and the file's length. The open does not
// block, so that a named pipe is refused at once instead of waiting for a writer; a folder opens like a file here but
// cannot be read, so it is refused at the open, as Windows does.
Result<std::pair<int, std::uint64_t>> open_regular(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return system_error(errno);
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int code = errno;
    ::close(fd);
    return system_error(code);
  }
  if (S_ISDIR(info.st_mode)) {
    ::close(fd);
    return system_error(EISDIR);
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return Error(kNotRegularFile);
  }
  // Reads of a regular file never wait anyway; the flag goes so that the descriptor is an ordinary one.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const int code = errno;
    ::close(fd);
    return system_error(code);
  }
  return std::pair{fd, static_cast<std::uint64_t>(info.st_size)};
}

class PosixFileReader final : public FileReader {
 public:
  Result<std::unique_ptr<ReadableFile>> open(const std::filesystem::path& path) override {
    Result<std::pair<int, std::uint64_t>> opened = open_regular(path);
    if (!opened) return opened.error();
    const int fd = opened->first;
    // The kernel reads ahead further for a file that says it will be read from start to end.
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return std::unique_ptr<ReadableFile>(std::make_unique<PosixReadableFile>(fd, opened->second));
  }

  Result<std::unique_ptr<RandomAccessFile>> open_random_access(const std::filesystem::path& path) override {
    Result<std::pair<int, std::uint64_t>> opened = open_regular(path);
    if (!opened) return opened.error();
    return std::unique_ptr<RandomAccessFile>(std::make_unique<PosixRandomAccessFile>(opened->first, opened->second));
  }
};

}  // namespace

std::unique_ptr<FileReader> make_file_reader() { return std::make_unique<PosixFileReader>(); }

}  // namespace kvr
