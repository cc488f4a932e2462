// The two ways a run ends after the game folder is settled: a report only (--check) or an install.
#pragma once

#include <filesystem>

#include "common/error.h"
#include "main/options.h"
#include "platform/console.h"

namespace kvr {

// Reports what an install would change, changing nothing.
Result<void> run_check_mode(const std::filesystem::path& game_dir, const Args& args, Console& console);

// Brings the game folder in line with the server's pack.
Result<void> run_install_mode(const std::filesystem::path& game_dir, const Args& args, Console& console);

}  // namespace kvr
