/*
 * Decides whether a game folder would be left empty once the install's stale files are removed.
 * Stale files are matched by stale_key, a lower-cased relative path with "/".
 */
#include "engine/stale_files.h"

#include <utility>
#include <vector>

#include "common/unicode.h"
#include "platform/text.h"

namespace kvr {

std::string stale_key(const std::filesystem::path& relative) {
  return to_lower(display_path(relative.generic_string()));
}

Result<bool> holds_only_stale_files(FileQueries& files, const std::filesystem::path& game_dir,
                                    const std::filesystem::path& relative, const StaleSet& stale) {
  // The folders are walked depth-first with an explicit stack, and the walk stops at the first
  // folder holding anything that is not stale.
  std::vector<std::filesystem::path> pending{relative};
  bool found_stale = false;  // a folder that the stale files do not empty is not the install's to remove
  while (!pending.empty()) {
    const std::filesystem::path folder = std::move(pending.back());
    pending.pop_back();
    bool only_stale = true;
    Result<void> listed = files.visit_folder(game_dir / folder, [&](FolderEntry&& entry) -> Result<void> {
      const std::filesystem::path below = folder / entry.name;
      // A link is checked before its kind, so a link to a folder is never entered and makes the
      // answer false.
      if (entry.is_link) {
        only_stale = false;
      } else if (entry.kind == FileKind::kDirectory) {
        pending.push_back(below);
      } else if (entry.kind != FileKind::kFile || !stale.contains(stale_key(below))) {
        only_stale = false;
      } else {
        found_stale = true;
      }
      return ok();
    });
    if (!listed) return listed.error();
    if (!only_stale) return false;
  }
  // Only empty subfolders give false. Example: "Old" holding a stale "a.dll" and an empty "x"
  // gives true.
  return found_stale;
}

}  // namespace kvr
