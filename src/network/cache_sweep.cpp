#include "network/cache_sweep.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/temporary_file.h"
#include "platform/text.h"

namespace kvr {
namespace {

bool named(const FolderEntry& entry, std::string_view prefix) { return display_path(entry.name).starts_with(prefix); }

// False also when the age cannot be read: a leftover that cannot be judged is kept.
bool left_long_ago(FileQueries& files, const std::filesystem::path& path, std::int64_t now_ns) {
  Result<FileAttributes> attributes = files.attributes(path, LinkMode::kNoFollow);
  if (!attributes) return false;
  constexpr std::int64_t kAgeNs = std::chrono::nanoseconds(kLeftoverAge).count();
  // Saturated times stand at the ends of the range: the subtraction is kept from overflowing.
  if (now_ns < std::numeric_limits<std::int64_t>::min() + kAgeNs) return false;
  return attributes->last_write_ns < now_ns - kAgeNs;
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

// The file system's time now, from a file written for the purpose and removed again; none when it cannot be read.
std::optional<std::int64_t> file_system_now(FileSystem& files, RandomSource& random,
                                            const std::filesystem::path& cache_dir) {
  Result<std::filesystem::path> probe =
      create_with_random_name(random, cache_dir, kClockProbePrefix, [&](const std::filesystem::path& candidate) {
        Result<std::unique_ptr<WritableFile>> created = files.create_new_file(candidate, FileUse::kTemporary);
        if (!created) return Result<bool>(created.error());
        return Result<bool>(*created != nullptr);  // closed here: the time of its creation is the one read
      });
  if (!probe) return std::nullopt;
  Result<FileAttributes> attributes = files.attributes(*probe, LinkMode::kNoFollow);
  (void)files.remove_file(*probe);
  if (!attributes) return std::nullopt;
  return attributes->last_write_ns;
}

}  // namespace

void sweep_cache(FileSystem& files, RandomSource& random, const std::filesystem::path& cache_dir) {
  // Not this run's clock: a run whose clock is a day ahead would take another run's live folder for a leftover,
  // and one a day behind would never clean up. Every time below was stamped by the file system's clock.
  const std::optional<std::int64_t> now = file_system_now(files, random, cache_dir);
  if (!now) return;
  const std::int64_t now_ns = *now;
  if (Result<std::vector<FolderEntry>> entries = files.list_folder(cache_dir)) {
    for (const FolderEntry& entry : *entries) {
      if (entry.kind == FileKind::kDirectory && !entry.is_link && named(entry, kStagingFolderPrefix)) {
        sweep_staging_folder(files, cache_dir / entry.name, now_ns);
      } else if (entry.kind == FileKind::kFile && !entry.is_link && named(entry, kClockProbePrefix) &&
                 left_long_ago(files, cache_dir / entry.name, now_ns)) {
        (void)files.remove_file(cache_dir / entry.name);
      }
    }
  }
  const std::filesystem::path archives = cache_dir / kArchivesFolderName;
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
