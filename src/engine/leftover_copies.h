// The copies the tool writes beside a destination before renaming them into place (the commit, the restore, the
// keeping of a player's edit, the tool's own JSON files): a name only the tool makes, and their removal once a run
// that was killed or cut short left them behind.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/file_system.h"

namespace kvr {

// The start of every such copy's name; six random characters from kRandomNameCharacters follow.
inline constexpr std::string_view kToolCopyPrefix = ".kvr-tmp-";

// True for kToolCopyPrefix followed by exactly six characters of kRandomNameCharacters.
bool is_tool_copy_name(std::string_view name);

// Removes from `folder` (not from the folders in it) every regular file whose name is_tool_copy_name; a link or an
// entry of another kind is left alone, whatever its name. Must only run while the game folder's lock is held, so
// that no live run's copy is taken. Nothing here fails: what cannot be listed or removed stays where it is.
void remove_tool_copies(FileSystem& files, const std::filesystem::path& folder);

// As remove_tool_copies, in `folder` and in every folder below it (links and junctions are not entered).
void remove_tool_copies_below(FileSystem& files, const std::filesystem::path& folder);

}  // namespace kvr
