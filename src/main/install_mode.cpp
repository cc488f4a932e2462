#include "main/install_mode.h"

namespace kvr {

Result<void> run_install_mode(const std::filesystem::path&, const Args&, FrameServices) {
  return Error("Le mode installation n'est pas encore disponible");
}

}  // namespace kvr
