#include "main/install_mode.h"

#include <memory>
#include <string>

#include "common/build_config.h"
#include "engine/install_run.h"
#include "engine/interrupted.h"
#include "engine/recovery.h"
#include "engine/state.h"
#include "engine/tool_folder.h"
#include "main/cache_folder.h"
#include "main/console_dialogue.h"
#include "main/prepare_plan.h"
#include "process/running_game.h"

namespace kvr {
namespace {

constexpr char kQuestion[] = "\nInstaller avec sauvegarde des fichiers remplaces ? [O/n] ";
// Told by the stop service itself the moment a first stop arrives during the commit or a restore.
constexpr char kFinishingNotice[] =
    "Arret demande : l'installation se termine d'abord ; un second arret l'interrompt\n";
// A stop after a restore of an interrupted install: the game folder did change, back to what it was before that.
constexpr char kStoppedAfterRestoreMessage[] =
    "Arret demande : installation precedente restauree, aucun autre fichier du jeu modifie";

bool is_interrupted(const Error& error) {
  return !error.os_error() && error.messages().size() == 1 && error.messages().front() == kInterruptedMessage;
}

// Takes the game folder's install lock: the tool folder is created, the lock file opened (never truncated) and
// locked without waiting. The lock holds until the returned file is destroyed.
Result<std::unique_ptr<LockFile>> lock_game_folder(FileSystem& files, FileLocks& locks,
                                                   const std::filesystem::path& game_dir) {
  Result<std::filesystem::path> lock_file = lock_path(files, game_dir);
  if (!lock_file) return lock_file.error();
  const std::filesystem::path tool_folder = lock_file->parent_path();
  if (tool_folder.empty()) return Error("Dossier de verrou absent");
  if (Result<void> created = files.create_folders(tool_folder); !created) return created.error();

  Result<std::unique_ptr<LockFile>> lock = locks.open(*lock_file);
  if (!lock) return lock.error();
  if (Result<void> taken = (*lock)->try_lock(); !taken) {
    return std::move(taken.error()).context(kFolderInUseMessage);
  }
  return lock;
}

// What happens while the lock is held after the recovery. True when the install ran, false when the player declined.
Result<bool> run_after_recovery(const std::filesystem::path& game_dir, const Args& args, FrameServices services,
                                const EngineServices& engine) {
  if (Result<void> going_on = check_interrupt(services.interrupt); !going_on) return going_on.error();
  Result<PreparedPlan> prepared = prepare_plan(game_dir, args, services);
  if (!prepared) return prepared.error();

  if (!args.yes && !prepared->plan.empty()) {
    Result<std::string> answer = prompt_line(services.console, kQuestion);
    if (!answer) return answer.error();
    if (!confirm_answer(*answer)) {
      services.console.write("Installation annulee. Aucun mod modifie.\n");
      return false;
    }
  }

  Result<std::filesystem::path> cache_dir = cache_folder(args, services.environment);
  if (!cache_dir) return cache_dir.error();
  // Building the plan reads every file it compares: a request meanwhile stops the run before the cache is touched.
  if (Result<void> going_on = check_interrupt(services.interrupt); !going_on) return going_on.error();
  std::unique_ptr<InstallSteps> steps =
      make_install_steps(engine, services.processes, services.console, services.interrupt);
  if (Result<void> installed = run_install(engine, services.interrupt, *steps, services.console, prepared->plan,
                                           game_dir, prepared->manifest, prepared->source, *cache_dir);
      !installed) {
    return installed.error();
  }
  return true;
}

// Everything that happens while the lock is held. True when the install ran, false when the player declined.
Result<bool> run_locked(const std::filesystem::path& game_dir, const Args& args, FrameServices services) {
  const EngineServices engine{services.files, services.reader, services.random, services.run_ids};
  Result<bool> recovered = [&] {
    // The game folder is put back whole once a restore has begun; a request meanwhile is seen right after it.
    CriticalSection restore(services.interrupt);
    return recover_interrupted_install(engine, services.console, game_dir);
  }();
  if (!recovered) return recovered.error();
  Result<bool> installed = run_after_recovery(game_dir, args, services, engine);
  if (!installed && *recovered && is_interrupted(installed.error())) return Error(kStoppedAfterRestoreMessage);
  return installed;
}

}  // namespace

Result<void> run_install_mode(const std::filesystem::path& game_dir, const Args& args, FrameServices services) {
  // Before anything is created in the game folder.
  Result<bool> running = valheim_running(services.processes, services.files, game_dir);
  if (!running) return running.error();
  if (*running) return Error("Fermez Valheim avant d'installer les mods.");

  services.interrupt.set_critical_notice(kFinishingNotice);
  Result<std::unique_ptr<LockFile>> lock = lock_game_folder(services.files, services.locks, game_dir);
  if (!lock) return lock.error();
  Result<bool> installed = run_locked(game_dir, args, services);
  if (installed && *installed) {
    services.console.write("Vous pouvez lancer Valheim depuis Steam et rejoindre " + std::string(kServerHost) +
                           ":2456.\n");
  }
  // Released here, before the frame prints an error or pauses, so that another run may start meanwhile.
  lock->reset();
  if (!installed) return installed.error();
  return ok();
}

}  // namespace kvr
