// Exclusive locks that keep two runs of the tool from working on the same folder at once.
#pragma once

#include <filesystem>
#include <memory>

#include "common/error.h"

namespace kvr {

// An open lock file. Destroying it closes the file, which releases a lock taken through it. The lock also ends
// with the process, however it ends, so a lock file left behind by an earlier run does not stay locked.
class LockFile {
 public:
  virtual ~LockFile() = default;
  // Takes an exclusive lock on the whole file without waiting. Fails at once with the system's error when any other
  // open of the file holds a lock on it, in this process or another (Windows LockFileEx with
  // LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY; Linux flock with LOCK_EX | LOCK_NB).
  virtual Result<void> try_lock() = 0;
};

class FileLocks {
 public:
  virtual ~FileLocks() = default;
  // Opens the file `path` for reading and writing, creating it empty when missing and never truncating it; others
  // may still open, rename and delete it. Fails with the system's error (is_not_found() for a missing folder), or
  // at once with "not a regular file" for a named pipe or a device of that name.
  virtual Result<std::unique_ptr<LockFile>> open(const std::filesystem::path& path) = 0;
};

std::unique_ptr<FileLocks> make_file_locks();

}  // namespace kvr
