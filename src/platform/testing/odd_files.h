// Test support: what a reader may find where it expects a regular file: a named pipe, whose plain open waits for a
// writer; a folder; a file larger than any reasonable limit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "common/error.h"

namespace kvr {

enum class OddFile { kNamedPipe, kFolder, kLarge };

// The kind's name, for test messages.
constexpr std::string_view odd_file_name(OddFile kind) {
  switch (kind) {
    case OddFile::kNamedPipe:
      return "named pipe";
    case OddFile::kFolder:
      return "folder";
    case OddFile::kLarge:
      return "large file";
  }
  return "?";
}

// Puts a thing of `kind` at `path`, creating the folders on the way: a named pipe (make_named_pipe), an empty folder,
// or a file of `large_size` zero bytes that takes no room where the file system allows it (a sparse file).
Result<void> make_odd_file(OddFile kind, const std::filesystem::path& path, std::uint64_t large_size = 0);

// A device that the system opens by a file name and that is no file on a disk: POSIX /dev/null, Windows \\.\NUL.
std::filesystem::path null_device_path();

// Makes a symbolic link at `link` to `target` (a folder link when `target` is a folder). False where the system
// cannot (Wine makes none), so that a test goes on without that case.
bool make_symbolic_link(const std::filesystem::path& target, const std::filesystem::path& link);

// Creates a named pipe at `path`. POSIX mkfifo. Windows keeps its named pipes outside the file system: there this
// fails with "no named pipes in folders here", and a test goes on without that case.
Result<void> make_named_pipe(const std::filesystem::path& path);

}  // namespace kvr
