/*
 * Finds no per-user Steam roots on Windows: the list is always empty.
 */
#include "platform/steam_folders.h"

namespace kvr {

std::vector<std::filesystem::path> user_steam_roots(Environment&) { return {}; }

}  // namespace kvr
