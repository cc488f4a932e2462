// The install mode: brings the game folder in line with the server's pack, under a lock that keeps a second run of
// the tool away from the same folder.
#pragma once

#include <filesystem>

#include "common/error.h"
#include "main/frame_services.h"
#include "main/options.h"

namespace kvr {

// The error, over the system's, of a run that finds the game folder's install lock held by another.
inline constexpr char kFolderInUseMessage[] = "Une autre installation KVR utilise deja ce dossier";

// Refuses to start while Valheim runs from `game_dir` ("Fermez Valheim avant d'installer les mods.", before anything
// is created), locks ".kvr-mod-manager/install.lock" without waiting (kFolderInUseMessage over the system's error),
// restores an interrupted install, prepares and prints the plan, asks for confirmation (unless `--yes` or the plan is
// empty; a refusal prints "Installation annulee. Aucun mod modifie." and succeeds), settles the cache folder
// (cache_folder), runs the install and prints the closing line with the server's host. The lock is released
// before this returns, on every path. A first stop request during a restore or the commit writes "Arret demande :
// l'installation se termine d'abord ; un second arret l'interrompt" at once (the stop service's notice); a run
// stopped after it restored an interrupted install ends with "Arret demande : installation precedente restauree,
// aucun autre fichier du jeu modifie" instead of interrupted_error(). Other errors pass unchanged.
Result<void> run_install_mode(const std::filesystem::path& game_dir, const Args& args, FrameServices services);

}  // namespace kvr
