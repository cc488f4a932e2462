#include "engine/place_file.h"

#include <string>
#include <vector>

#include "engine/leftover_copies.h"
#include "hashing/file_hash.h"
#include "platform/temporary_file.h"

namespace kvr {
namespace {

// Flushes and checks the new file, then gives it the destination's name.
Result<bool> check_and_rename(FileSystem& files, FileReader& reader, const std::filesystem::path& copy,
                              const std::filesystem::path& destination, std::string_view expected) {
  // Hashed once flushed: the digest then vouches for what the disk holds, not only the system's cache.
  if (Result<void> flushed = files.flush_file(copy); !flushed) return flushed.error();
  Result<std::string> digest = sha256_file(reader, copy);
  if (!digest) return digest.error();
  if (!digest_matches(expected, *digest)) return false;
  if (Result<void> renamed = files.rename_replacing(copy, destination); !renamed) return renamed.error();
  return true;
}

}  // namespace

Result<bool> place_copy(FileSystem& files, FileReader& reader, RandomSource& random,
                        const std::filesystem::path& source, const std::filesystem::path& destination,
                        std::string_view expected) {
  Result<std::filesystem::path> copy = create_with_random_name(
      random, destination.parent_path(), kToolCopyPrefix,
      [&](const std::filesystem::path& candidate) { return files.copy_to_new_file(source, candidate); });
  if (!copy) return copy.error();
  Result<bool> placed = check_and_rename(files, reader, *copy, destination, expected);
  if (!placed || !*placed) (void)files.remove_file(*copy);
  return placed;
}

namespace {

// Every folder in `folder` and below it, parents before their children, or false when anything but a folder is there.
Result<bool> list_only_folders(FileQueries& files, const std::filesystem::path& folder,
                               std::vector<std::filesystem::path>& folders) {
  folders = {folder};
  for (std::size_t i = 0; i < folders.size(); ++i) {
    bool only_folders = true;
    const std::filesystem::path current = folders[i];
    Result<void> listed = files.visit_folder(current, [&](FolderEntry&& entry) -> Result<void> {
      if (entry.kind == FileKind::kDirectory && !entry.is_link) {
        folders.push_back(current / entry.name);
      } else {
        only_folders = false;
      }
      return ok();
    });
    if (!listed) return listed.error();
    if (!only_folders) return false;
  }
  return true;
}

}  // namespace

Result<bool> remove_emptied_folder(FileSystem& files, const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> folders;
  Result<bool> only_folders = list_only_folders(files, folder, folders);
  if (!only_folders || !*only_folders) return only_folders;
  // Children before their parents.
  for (auto below = folders.rbegin(); below != folders.rend(); ++below) {
    if (Result<void> removed = files.remove_folder(*below); !removed) return removed.error();
  }
  return true;
}

}  // namespace kvr
