// The install mode: brings the game folder in line with the server's pack.
#pragma once

#include <filesystem>

#include "common/error.h"
#include "main/frame_services.h"
#include "main/options.h"

namespace kvr {

// Not built yet: returns an error saying so.
Result<void> run_install_mode(const std::filesystem::path& game_dir, const Args& args, FrameServices services);

}  // namespace kvr
