// Putting a game folder back as it was before an install that did not finish, from its journal and backups.
#pragma once

#include <filesystem>

#include "common/error.h"
#include "engine/journal.h"
#include "engine/transaction.h"
#include "platform/console.h"

namespace kvr {

// Restores the files and the State that `journal` describes, records from last to first. The whole journal is
// checked first ("Journal de restauration invalide" for a schema other than 1 or more than 20,000 records; the
// recorded State's and the run id's checks). A record already in its old state is skipped, so a restore cut short
// can be run again. Never deletes the backups nor any folder. Errors: "SHA256 invalide", sha256_file's for a backup
// that cannot be read, "Sauvegarde alteree : " + backup, "Dossier cible absent", "Restauration de " + destination
// over the system's error, "La cible a ete remplacee par un dossier : " + destination, the path rules', the
// system's for a deletion, write_json_atomically's.
Result<void> restore_from_journal(const EngineServices& services, const std::filesystem::path& game_dir,
                                  const Journal& journal);

// Restores the install whose journal is in `game_dir` and deletes the journal: true when there was one, false when
// there was none. "Restauration de l'installation interrompue...\n" goes to `out` once the journal has parsed.
// Errors: safe_join's, the system's for reading or deleting the journal, "not a regular file" (a named pipe or a
// device of the journal's name, refused without waiting) or "file larger than " + kMaxToolFileBytes + " bytes" for
// reading it, "Journal d'installation illisible : conserver KVR-backups et contacter l'organisateur" over the JSON
// reader's description, restore_from_journal's (the journal then stays).
Result<bool> recover_interrupted_install(const EngineServices& services, OutputSink& out,
                                         const std::filesystem::path& game_dir);

}  // namespace kvr
