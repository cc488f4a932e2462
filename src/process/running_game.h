// Whether Valheim runs from a given game folder, so that no file of a running installation is replaced.
#pragma once

#include <filesystem>

#include "common/error.h"
#include "platform/file_system.h"
#include "platform/process_list.h"

namespace kvr {

// True when a process named valheim.exe (ASCII case aside; on Linux its command name or its program file's name)
// runs a program file that lies directly in `game_dir`, or when such a process cannot be told apart from one: its
// program file cannot be had, has no containing folder, or that folder cannot be canonicalized. Folders are compared
// canonical, as UTF-8 text with "/" turned into "\" and full Unicode lower-casing. A process that ends during the
// walk is left out (Linux). Errors, each in front of the system's error: "canonicalizing selected Valheim install at "
// + `game_dir`, "querying Valheim process image path" (Windows: a valheim.exe that cannot be opened other than by a
// refused access), and the walk's own ("creating process snapshot", "reading first process snapshot entry",
// "reading next process snapshot entry").
Result<bool> valheim_running(ProcessList& processes, FileQueries& files, const std::filesystem::path& game_dir);

}  // namespace kvr
