// The stale files of an install (old and duplicate files it backs up and removes before it puts any file in place),
// as the plan and the transaction look at them: whether the names they free are enough for a new file.
#pragma once

#include <filesystem>
#include <string>
#include <unordered_set>

#include "common/error.h"
#include "platform/file_system.h"

namespace kvr {

// Stale files by stale_key.
using StaleSet = std::unordered_set<std::string>;

// A relative path as stale files are compared: lower-cased, with "/".
std::string stale_key(const std::filesystem::path& relative);

// True when the folder at `relative` below `game_dir` holds stale files and nothing else but folders, so that removing
// the stale files empties it; false when anything else lies there (a link included), or no stale file. Errors: the
// system's, for a folder that cannot be listed.
Result<bool> holds_only_stale_files(FileQueries& files, const std::filesystem::path& game_dir,
                                    const std::filesystem::path& relative, const StaleSet& stale);

}  // namespace kvr
