/*
 * On Windows neither home lookup has an answer: both return none, whatever the environment holds.
 */
#include "platform/user_home.h"

namespace kvr {

std::optional<std::filesystem::path> registry_free_home(Environment&) { return std::nullopt; }

std::optional<std::filesystem::path> user_cache_home(Environment&) { return std::nullopt; }

}  // namespace kvr
