#include "process/steam_discovery.h"

namespace kvr {

// Steam is not consulted yet: the player names the folder with --game-dir or answers the question.
Result<std::vector<std::filesystem::path>> find_valheim_installs() { return std::vector<std::filesystem::path>{}; }

}  // namespace kvr
