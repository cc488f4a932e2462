/*
 * Each mode ignores its arguments and returns an error naming that mode, changing nothing.
 */
#include "main/modes.h"

namespace kvr {

Result<void> run_check_mode(const std::filesystem::path&, const Args&, Console&) {
  return Error("Le mode verification n'est pas encore disponible");
}

Result<void> run_install_mode(const std::filesystem::path&, const Args&, Console&) {
  return Error("Le mode installation n'est pas encore disponible");
}

}  // namespace kvr
