#include "main/check_mode.h"

#include <memory>

#include "engine/tool_folder.h"
#include "main/install_mode.h"
#include "main/prepare_plan.h"

namespace kvr {
namespace {

// Success unless a live run holds the game folder's install lock; then the install mode's error for a held lock.
// The lock is tried and, when free, released at once. The lock file is opened only where it exists, so that the
// check creates nothing; one that cannot be opened tells nothing, and passes.
Result<void> check_lock_free(FileSystem& files, FileLocks& locks, const std::filesystem::path& game_dir) {
  Result<std::filesystem::path> lock_file = lock_path(files, game_dir);
  if (!lock_file) return lock_file.error();
  if (!files.attributes_if_present(*lock_file, LinkMode::kFollow)) return ok();
  Result<std::unique_ptr<LockFile>> lock = locks.open(*lock_file);
  if (!lock) return ok();
  if (Result<void> taken = (*lock)->try_lock(); !taken) {
    return std::move(taken.error()).context(kFolderInUseMessage);
  }
  return ok();
}

}  // namespace

Result<void> run_check_mode(const std::filesystem::path& game_dir, const Args& args, FrameServices services) {
  Result<bool> pending = journal_exists(services.files, game_dir);
  if (!pending) return pending.error();
  if (*pending) {
    // A journal is also there while a live install commits or restores: telling the player to run again would only
    // meet its lock.
    if (Result<void> free = check_lock_free(services.files, services.locks, game_dir); !free) return free.error();
    return Error("Installation interrompue : relancez sans --check pour restaurer les fichiers.");
  }
  if (Result<PreparedPlan> prepared = prepare_plan(game_dir, args, services); !prepared) return prepared.error();
  services.console.write("\nVerification terminee. Aucun fichier du jeu modifie.\n");
  return ok();
}

}  // namespace kvr
