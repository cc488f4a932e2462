#include "main/check_mode.h"

#include "engine/tool_folder.h"
#include "main/prepare_plan.h"

namespace kvr {

Result<void> run_check_mode(const std::filesystem::path& game_dir, const Args& args, FrameServices services) {
  Result<bool> pending = journal_exists(services.files, game_dir);
  if (!pending) return pending.error();
  if (*pending) return Error("Installation interrompue : relancez sans --check pour restaurer les fichiers.");
  if (Result<PreparedPlan> prepared = prepare_plan(game_dir, args, services); !prepared) return prepared.error();
  services.console.write("\nVerification terminee. Aucun fichier du jeu modifie.\n");
  return ok();
}

}  // namespace kvr
