// The install transaction: back up what will be replaced or removed, write the journal, copy the staged files into
// place, remove the stale ones, write the new State; on a failure, put everything back from the journal.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "engine/engine_services.h"
#include "engine/staged_file.h"
#include "engine/state.h"
#include "platform/console.h"
#include "platform/run_id_source.h"

namespace kvr {

// The run id: nanoseconds since 1970 in decimal, "-", the process id in decimal. Error: "Horloge systeme avant 1970"
// when the clock stands before 1970.
Result<std::string> make_run_id(RunIdSource& run_clock);

// Installs `staged_files` (files to install in plan order, and stale files) and writes `new_state`. The stale files
// are removed first, so that a name may change from file to folder or back: a file to install may take the name of a
// folder that holds only stale files (emptied, it is removed), or have a stale file in place of one of its folders.
// Returns the backup folder's full path, or none for an empty list (then only state.json is written). Nothing in the
// game folder changes before every file to replace or remove has a checked, flushed copy in the backup folder and the
// journal is on the disk. Errors before any change: validate_state's, "Une installation interrompue doit d'abord
// etre restauree", "Trop de fichiers pour une installation : " + count + " (au plus " + limit + ")" (more than the
// journal can hold), "Operation dupliquee : " + target, "Fichier attendu : " + path (a folder that holds more than
// stale files, or another kind), "Dossier attendu pour " + target + " : " + path (a file other than a stale one
// where a folder of the target must be), "Dossier de sauvegarde absent",
// "Sauvegarde deja presente : " + path (a file already at a backup's path), "Verification de sauvegarde echouee", the
// path rules', read_state's, the system's (among them a target whose attributes cannot be read for another reason
// than its absence: it is never taken for a missing file). After
// a failed commit: "Installation annulee, anciens fichiers restaures" over the commit's error, or, when the restore
// fails too, "Installation interrompue : " + the commit's error + ". Restauration a reprendre : " + the restore's error
// + ". Sauvegarde : " + backup folder, with the journal left for the next start. After a rollback, report_kept_files
// writes to `out` where the files it kept are. Once the commit or the rollback ended, remove_journal_copies.
Result<std::optional<std::filesystem::path>> apply_install(const EngineServices& services, OutputSink& out,
                                                           const std::filesystem::path& game_dir,
                                                           const std::vector<StagedFile>& staged_files,
                                                           const State& new_state);

}  // namespace kvr
