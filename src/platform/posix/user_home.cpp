#include "platform/user_home.h"

namespace kvr {

std::optional<std::filesystem::path> registry_free_home(Environment& environment) {
  const auto home = environment.get("HOME");
  if (!home || home->empty()) return std::nullopt;
  return std::filesystem::path(*home);
}

std::optional<std::filesystem::path> user_cache_home(Environment& environment) {
  // A relative value is one the rule says to ignore: it would name a folder below whatever the working folder is.
  if (const auto cache = environment.get("XDG_CACHE_HOME")) {
    std::filesystem::path folder(*cache);
    if (folder.is_absolute()) return folder;
  }
  const std::optional<std::filesystem::path> home = registry_free_home(environment);
  if (!home) return std::nullopt;
  return *home / ".cache";
}

}  // namespace kvr
