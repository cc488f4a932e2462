#include "platform/user_home.h"

namespace kvr {

std::optional<std::filesystem::path> registry_free_home(Environment& environment) {
  const auto home = environment.get("HOME");
  if (!home || home->empty()) return std::nullopt;
  return std::filesystem::path(*home);
}

}  // namespace kvr
