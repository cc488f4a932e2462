// Where the downloads are cached when the player names no folder: the folder the system keeps for a user's program
// caches.
#pragma once

#include <filesystem>

#include "common/error.h"
#include "main/options.h"
#include "platform/environment.h"

namespace kvr {

// The download cache folder: `--cache-dir` as typed; else, when LOCALAPPDATA is set, its value joined with
// "KVRModManager/cache" (with its forward slash), on every system; else, where the system has a folder for the
// user's program caches (user_cache_home: Linux), that folder joined with "kvr-mod-manager"; else the error
// "LOCALAPPDATA absent ; utilisez --cache-dir". The folder is neither checked nor created here.
Result<std::filesystem::path> cache_folder(const Args& args, Environment& environment);

}  // namespace kvr
