#include "platform/file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <utility>

#include "platform/posix/descriptors.h"
#include "platform/posix/system_error.h"

namespace kvr {
namespace {

// A regular file opened for reading, and its length.
struct OpenedFile {
  UniqueFd fd;
  std::uint64_t size = 0;
};

class PosixReadableFile final : public ReadableFile {
 public:
  explicit PosixReadableFile(OpenedFile file) : fd_(std::move(file.fd)), size_(file.size) {}

  std::uint64_t size() const override { return size_; }

  Result<std::size_t> read(std::span<std::byte> buffer) override {
    const ssize_t n = retry_on_interrupt([&] { return ::read(fd_.get(), buffer.data(), buffer.size()); });
    if (n < 0) return system_error(errno);
    return static_cast<std::size_t>(n);
  }

 private:
  UniqueFd fd_;
  std::uint64_t size_;
};

class PosixRandomAccessFile final : public RandomAccessFile {
 public:
  explicit PosixRandomAccessFile(OpenedFile file) : fd_(std::move(file.fd)), size_(file.size) {}

  std::uint64_t size() const override { return size_; }

  Result<std::size_t> read_at(std::uint64_t offset, std::span<std::byte> buffer) override {
    std::size_t done = 0;
    // pread may return less than asked before the end (a signal, a network file system): go on until the end.
    while (done < buffer.size()) {
      if (offset + done > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) break;
      const ssize_t n = retry_on_interrupt([&] {
        return ::pread(fd_.get(), buffer.data() + done, buffer.size() - done, static_cast<off_t>(offset + done));
      });
      if (n < 0) return system_error(errno);
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
    }
    return done;
  }

 private:
  UniqueFd fd_;
  std::uint64_t size_;
};

// Opens `path` read-only, for a regular file only; returns the descriptor and the file's length. The open does not
// block, so that a named pipe is refused at once instead of waiting for a writer; a folder opens like a file here but
// cannot be read, so it is refused at the open, as Windows does.
Result<OpenedFile> open_regular(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return system_error(errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return system_error(errno);
  if (S_ISDIR(info.st_mode)) return system_error(EISDIR);
  if (!S_ISREG(info.st_mode)) return Error(kNotRegularFile);
  // Reads of a regular file never wait anyway; the flag goes so that the descriptor is an ordinary one.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return system_error(errno);
  return OpenedFile{std::move(fd), static_cast<std::uint64_t>(info.st_size)};
}

class PosixFileReader final : public FileReader {
 public:
  Result<std::unique_ptr<ReadableFile>> open(const std::filesystem::path& path) override {
    Result<OpenedFile> opened = open_regular(path);
    if (!opened) return opened.error();
    // The kernel reads ahead further for a file that says it will be read from start to end.
    (void)::posix_fadvise(opened->fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    return std::unique_ptr<ReadableFile>(std::make_unique<PosixReadableFile>(std::move(*opened)));
  }

  Result<std::unique_ptr<RandomAccessFile>> open_random_access(const std::filesystem::path& path) override {
    Result<OpenedFile> opened = open_regular(path);
    if (!opened) return opened.error();
    return std::unique_ptr<RandomAccessFile>(std::make_unique<PosixRandomAccessFile>(std::move(*opened)));
  }
};

}  // namespace

// Nothing to wait for: POSIX renames and opens do not stop at other processes' open files.
std::unique_ptr<FileReader> make_file_reader(HeldFileNotice) { return std::make_unique<PosixFileReader>(); }

}  // namespace kvr
