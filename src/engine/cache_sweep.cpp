#include "engine/cache_sweep.h"

#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/staging.h"
#include "platform/temporary_file.h"
#include "platform/text.h"

namespace kvr {
namespace {

bool named(const FolderEntry& entry, std::string_view prefix) { return display_path(entry.name).starts_with(prefix); }

// False also when the age cannot be read: a leftover that cannot be judged is kept.
bool left_long_ago(FileQueries& files, const std::filesystem::path& path, std::int64_t now_ns) {
  Result<FileAttributes> attributes = files.attributes(path, LinkMode::kNoFollow);
  if (!attributes) return false;
  return now_ns - attributes->last_write_ns > std::chrono::nanoseconds(kLeftoverAge).count();
}

// A folder's own time moves only when a file is added to it or removed: a run that writes a staged file for a long
// while shows it in that file's time.
void sweep_staging_folder(FileSystem& files, const std::filesystem::path& folder, std::int64_t now_ns) {
  if (!left_long_ago(files, folder, now_ns)) return;
  Result<std::vector<FolderEntry>> entries = files.list_folder(folder);
  if (!entries) return;
  for (const FolderEntry& entry : *entries) {
    if (!left_long_ago(files, folder / entry.name, now_ns)) return;
  }
  for (const FolderEntry& entry : *entries) (void)files.remove_file(folder / entry.name);
  (void)files.remove_folder(folder);
}

}  // namespace

void sweep_cache(FileSystem& files, RunIdSource& clock, const std::filesystem::path& cache_dir) {
  const std::int64_t now_ns = clock.unix_time_ns();
  if (Result<std::vector<FolderEntry>> entries = files.list_folder(cache_dir)) {
    for (const FolderEntry& entry : *entries) {
      if (entry.kind == FileKind::kDirectory && !entry.is_link && named(entry, kStagingFolderPrefix)) {
        sweep_staging_folder(files, cache_dir / entry.name, now_ns);
      }
    }
  }
  const std::filesystem::path archives = cache_dir / "archives";
  if (Result<std::vector<FolderEntry>> entries = files.list_folder(archives)) {
    for (const FolderEntry& entry : *entries) {
      if (entry.kind == FileKind::kFile && !entry.is_link && named(entry, kTemporaryFilePrefix) &&
          left_long_ago(files, archives / entry.name, now_ns)) {
        (void)files.remove_file(archives / entry.name);
      }
    }
  }
}

}  // namespace kvr
