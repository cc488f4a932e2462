// The check mode: prepares and prints the plan as an install would, then stops there and changes nothing.
#pragma once

#include <filesystem>

#include "common/error.h"
#include "main/frame_services.h"
#include "main/options.h"

namespace kvr {

// Refuses to report while an install journal is pending: with kFolderInUseMessage over the system's error when a live
// run holds the install lock, else with "Installation interrompue : relancez sans --check pour restaurer les
// fichiers.". Then prepares and prints the plan (prepare_plan). Holds no lock (it only tries the lock, and lets it go
// at once), writes nothing, asks nothing.
Result<void> run_check_mode(const std::filesystem::path& game_dir, const Args& args, FrameServices services);

}  // namespace kvr
