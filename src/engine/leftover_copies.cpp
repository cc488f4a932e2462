/*
 * Recognizes and deletes the temporary copies the tool leaves beside its destinations.
 * remove_from_listing does the work for one folder: it deletes each regular file whose name passes
 * is_tool_copy_name and returns the folders that are not links. remove_tool_copies discards that
 * list, while remove_tool_copies_below pushes it onto a stack for a depth-first walk capped at
 * kMaxFoldersBelow visits. Listing and removal errors are ignored.
 */
#include "engine/leftover_copies.h"

#include <cstddef>
#include <string>
#include <vector>

#include "platform/random_source.h"
#include "platform/text.h"

namespace kvr {
namespace {

// Length of the random part after kToolCopyPrefix; with five or seven characters there, the name
// is not a copy.
constexpr std::size_t kRandomPart = 6;

// The folders below `folder` visited at most: a keep folder mirrors the game's, far smaller than this.
constexpr std::size_t kMaxFoldersBelow = 20000;

// Removes the copies in `folder` and returns the plain folders in it.
std::vector<std::filesystem::path> remove_from_listing(FileSystem& files, const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> folders;
  Result<std::vector<FolderEntry>> entries = files.list_folder(folder);
  if (!entries) return folders;
  for (const FolderEntry& entry : *entries) {
    // Links are skipped before the kind is checked, so a link named like a copy is never removed
    // and a linked folder is never entered.
    if (entry.is_link) continue;
    if (entry.kind == FileKind::kDirectory) {
      folders.push_back(folder / entry.name);
    } else if (entry.kind == FileKind::kFile && is_tool_copy_name(display_path(entry.name))) {
      (void)files.remove_file(folder / entry.name);
    }
  }
  return folders;
}

}  // namespace

bool is_tool_copy_name(std::string_view name) {
  if (!name.starts_with(kToolCopyPrefix)) return false;
  const std::string_view random_part = name.substr(kToolCopyPrefix.size());
  return random_part.size() == kRandomPart &&
         random_part.find_first_not_of(kRandomNameCharacters) == std::string_view::npos;
}

void remove_tool_copies(FileSystem& files, const std::filesystem::path& folder) {
  (void)remove_from_listing(files, folder);
}

void remove_tool_copies_below(FileSystem& files, const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> pending{folder};
  for (std::size_t visited = 0; !pending.empty() && visited < kMaxFoldersBelow; ++visited) {
    const std::filesystem::path next = std::move(pending.back());
    pending.pop_back();
    for (std::filesystem::path& below : remove_from_listing(files, next)) pending.push_back(std::move(below));
  }
}

}  // namespace kvr
