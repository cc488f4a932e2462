// Files opened for reading: once from start to end, or at any offset (archives read through their index).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "common/error.h"
#include "platform/held_files.h"

namespace kvr {

// An open file; closed when destroyed.
class ReadableFile {
 public:
  virtual ~ReadableFile() = default;
  // The file's length in bytes when it was opened.
  virtual std::uint64_t size() const = 0;
  // Reads up to buffer.size() bytes and returns how many were read; 0 means the end of the file. Short reads are
  // normal. Fails with the system's error.
  virtual Result<std::size_t> read(std::span<std::byte> buffer) = 0;
};

// An open file read at chosen offsets; closed when destroyed.
class RandomAccessFile {
 public:
  virtual ~RandomAccessFile() = default;
  // The file's length in bytes when it was opened.
  virtual std::uint64_t size() const = 0;
  // Reads into `buffer` the bytes from `offset` on and returns how many were read: all of buffer.size() unless the
  // end of the file comes first, 0 at or past the end. Fails with the system's error.
  virtual Result<std::size_t> read_at(std::uint64_t offset, std::span<std::byte> buffer) = 0;
};

// Both ways of opening take regular files only, links followed. Anything else that has a name (a named pipe, a device,
// a socket) fails with "not a regular file", and does so at once: the open does not wait for a writer the way an
// ordinary open of a named pipe does (POSIX O_NONBLOCK; Windows GetFileType must say FILE_TYPE_DISK). A folder fails
// with the system's error, as the system refuses it. The real readers keep no state between calls: several threads
// may open files through one reader at once.
class FileReader {
 public:
  virtual ~FileReader() = default;
  // Opens `path` for reading only. On Windows the file stays open to others for reading, writing and deletion, so
  // that a file another program holds open can still be read. Fails with the system's error (is_not_found() for a
  // missing file) or "not a regular file".
  virtual Result<std::unique_ptr<ReadableFile>> open(const std::filesystem::path& path) = 0;
  // Opens `path` for reads at any offset, with the same sharing as open(). Fails as open() does.
  virtual Result<std::unique_ptr<RandomAccessFile>> open_random_access(const std::filesystem::path& path) = 0;
};

// On Windows an open that meets another program's handle (a sharing or lock violation, or access denied, as an
// antivirus scanner holding a file it inspects causes) is tried again for up to 30 seconds, and `notice` is told after
// two; the error after that wait has the file's path (safe_path_text) in front of the system's error. POSIX never
// waits.
std::unique_ptr<FileReader> make_file_reader(HeldFileNotice notice = {});

// The message of a file that is not a regular file, the innermost link of the error that refuses it.
inline constexpr char kNotRegularFile[] = "not a regular file";

// The whole content of the file at `path`, which may hold at most `max_bytes` bytes: a larger file fails with
// "file larger than " + max_bytes in decimal + " bytes", judged by its size at the open and again by what it yields,
// of which at most max_bytes + 1 bytes are read, so that a file that grows meanwhile cannot pass either. Other
// errors: those of open and read, unchanged.
Result<std::string> read_whole_file(FileReader& reader, const std::filesystem::path& path, std::uint64_t max_bytes);

}  // namespace kvr
