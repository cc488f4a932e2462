// The install run: carries out a confirmed plan. Every planned file is staged and checked first (each package's
// archive obtained at most once, and only for files without a local copy), then the server's pack and the game are
// checked once more, and only then does the install transaction change the game folder.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "common/error.h"
#include "engine/engine_services.h"
#include "engine/install_steps.h"
#include "engine/plan.h"
#include "engine/staged_file.h"
#include "engine/state.h"
#include "engine/transaction.h"
#include "manifest/manifest.h"
#include "network/manifest_fetch.h"
#include "platform/console.h"
#include "platform/interrupt.h"
#include "platform/process_list.h"

namespace kvr {

// Carries out `plan`, made from `manifest`, in `game_dir`, with `cache_dir` as the download cache (created with its
// parents when missing; a relative path is taken from the current folder, and what killed runs left in it a day
// ago or more is removed first: sweep_cache). On success writes the summary to `out`: "\nInstallation a jour : "
// with the counts of operations and stale files, "Sauvegarde : " and the backup folder when there is one, and the
// line that says the player's own files were kept. A staging folder is made in the cache folder and removed on
// every way out; archives put into the cache stay there. The archives are obtained ahead of staging, several at once
// (InstallSteps::begin_downloads), while the lines and the first error come in plan order, as if obtained one by one.
// A stop request of `interrupt` is looked at before each file is staged (and by the steps while they wait or copy),
// before the second manifest fetch and just before the transaction, and ends the run with interrupted_error(), the
// cache folder as it was apart from verified archives. The transaction runs as a critical stretch: once it has
// begun, the run ends as it would have without the request.
// Errors, returned unchanged: the system's for the cache folder, those of the staging folder, of ensure_archive and
// of the staging of each file, of the second manifest fetch, of the running-game check and of the transaction; made
// here: interrupted_error(); "Le pack serveur a change pendant le telechargement. Relancez l'outil ; les archives
// sont en cache." when the server's revision or packages differ from `manifest`'s, and "Valheim a ete lance :
// fermez-le puis recommencez. Aucun mod n'a ete remplace." when the game now runs from `game_dir`. Nothing in the
// game folder changes before the transaction. The plan's indices must refer to `manifest`.
Result<void> run_install(const EngineServices& services, Interrupt& interrupt, InstallSteps& steps, OutputSink& out,
                         const Plan& plan, const std::filesystem::path& game_dir, const Manifest& manifest,
                         const ManifestSource& source, const std::filesystem::path& cache_dir);

}  // namespace kvr
