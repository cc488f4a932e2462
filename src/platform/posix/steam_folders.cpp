#include "platform/steam_folders.h"

namespace kvr {

std::vector<std::filesystem::path> user_steam_roots(Environment& environment) {
  const auto home = environment.get("HOME");
  if (!home || home->empty()) return {};
  const std::filesystem::path base(*home);
  // ".steam/steam" is usually a link to the second; repeats of a game folder are dropped after canonicalization.
  return {base / ".steam" / "steam", base / ".local" / "share" / "Steam",
          base / ".var" / "app" / "com.valvesoftware.Steam" / ".local" / "share" / "Steam"};
}

}  // namespace kvr
