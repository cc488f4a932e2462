// The current user's home folder, where a system keeps no registry of installed programs, and the folder where such a
// system keeps the user's program caches.
#pragma once

#include <filesystem>
#include <optional>

#include "platform/environment.h"

namespace kvr {

// The folder below which programs keep their per-user files on a system where they record themselves in no
// registry. Linux: HOME, none when it is unset or empty; whether it exists is not checked. Windows: none, as
// programs there record where they are in the registry.
std::optional<std::filesystem::path> registry_free_home(Environment& environment);

// The folder below which programs keep their per-user caches, each in a folder of its own, on a system whose
// programs do not take it from LOCALAPPDATA. Linux (the XDG base directory rule): XDG_CACHE_HOME when it holds an
// absolute path, else HOME + "/.cache" when HOME is set and not empty, else none; whether it exists is not checked.
// Windows: none, as programs there take it from LOCALAPPDATA.
std::optional<std::filesystem::path> user_cache_home(Environment& environment);

}  // namespace kvr
