// Where Steam keeps itself for the current user on systems where it leaves no registry values.
#pragma once

#include <filesystem>
#include <vector>

#include "platform/environment.h"

namespace kvr {

// Linux: below HOME, ".steam/steam", ".local/share/Steam" and the Flatpak's
// ".var/app/com.valvesoftware.Steam/.local/share/Steam", in that order; none when HOME is unset or empty. Whether
// they exist is not checked. Windows: none, as Steam there records itself in the registry.
std::vector<std::filesystem::path> user_steam_roots(Environment& environment);

}  // namespace kvr
