// The current user's home folder, where a system keeps no registry of installed programs.
#pragma once

#include <filesystem>
#include <optional>

#include "platform/environment.h"

namespace kvr {

// The folder below which programs keep their per-user files on a system where they record themselves in no
// registry. Linux: HOME, none when it is unset or empty; whether it exists is not checked. Windows: none, as
// programs there record where they are in the registry.
std::optional<std::filesystem::path> registry_free_home(Environment& environment);

}  // namespace kvr
