// The file system as the tool uses it. Paths are std::filesystem::path; errors carry the system's code and text.
#pragma once

#include <filesystem>
#include <memory>

#include "common/error.h"

namespace kvr {

enum class FileKind { kFile, kDirectory, kOther };

struct FileAttributes {
  FileKind kind = FileKind::kOther;
  // A symbolic link (POSIX) or any reparse point, junctions included (Windows). Only ever true when the link itself
  // was asked about (LinkMode::kNoFollow).
  bool is_link = false;
};

enum class LinkMode { kFollow, kNoFollow };

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // The absolute form of `path` with every link and junction resolved, as the system reports it for the opened
  // file or folder (Windows: the final path name, in its "\\?\" form). A relative path is taken from the current
  // working folder. Fails with the system's error; is_not_found() tells a missing path.
  virtual Result<std::filesystem::path> canonicalize(const std::filesystem::path& path) = 0;

  // Kind of the file at `path`. kFollow describes what a link points to; kNoFollow describes the link itself.
  // Fails with the system's error; is_not_found() tells a missing path.
  virtual Result<FileAttributes> attributes(const std::filesystem::path& path, LinkMode mode) = 0;
};

std::unique_ptr<FileSystem> make_file_system();

}  // namespace kvr
