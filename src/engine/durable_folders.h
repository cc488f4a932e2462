// Folders whose entries changed and must reach the disk before a step that relies on them: a file's flushed content
// is lost to a power cut all the same when the folder entry that names it is not on the disk.
#pragma once

#include <filesystem>
#include <set>

#include "common/error.h"
#include "platform/file_system.h"

namespace kvr {

class DurableFolders {
 public:
  // Notes the folder that holds `path`, and every folder above it up to `root` (each may have got a new entry when
  // missing folders were created on the way).
  void note_entry(const std::filesystem::path& root, const std::filesystem::path& path) {
    for (std::filesystem::path folder = path.parent_path(); !folder.empty(); folder = folder.parent_path()) {
      if (!pending_.insert(folder).second) break;  // its own parents are noted already
      if (folder == root || folder == folder.parent_path()) break;
    }
  }

  // Flushes every noted folder that still exists, deepest first, and forgets them. Errors: the system's.
  Result<void> flush(FileSystem& files) {
    for (auto folder = pending_.rbegin(); folder != pending_.rend(); ++folder) {
      // A folder removed since it was noted (it gave its name to a file) has no entry left to keep; the removal
      // itself is in its parent's entries, noted with it.
      if (Result<void> flushed = files.flush_folder(*folder); !flushed && !flushed.error().is_not_found()) {
        return flushed;
      }
    }
    pending_.clear();
    return ok();
  }

 private:
  std::set<std::filesystem::path> pending_;
};

}  // namespace kvr
