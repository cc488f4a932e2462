// Putting a game folder back as it was before an install that did not finish, from its journal and backups.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/error.h"
#include "engine/engine_services.h"
#include "engine/journal.h"
#include "engine/tool_folder.h"
#include "engine/transaction.h"
#include "platform/console.h"

namespace kvr {

// Restores the files and the State that `journal` describes, records from last to first. The whole journal is
// checked first ("Journal de restauration invalide" for a schema other than 1, more than 20,000 records or a target
// named twice, letter case aside; the
// recorded State's and the run id's checks). A record already in its old state is skipped, so a restore cut short
// can be run again. A backup is put back with place_copy, never written into the file at the target; a folder at its
// name that holds nothing but folders (the install put a file below where this one stood) is removed first. Before a
// file is overwritten or deleted, one whose digest is neither the record's original nor its installed one (a file
// edited since the install; any file not the original when the record has no installed digest) is copied, checked and
// flushed into kKeptFilesFolderName; bytes already kept there under the file's name or a later one (an earlier
// attempt) are not kept again, and other bytes get the next free name: "name (2).ext", "name (3).ext", ... Never
// deletes the backups, nor any folder but those. Errors: "SHA256 invalide", sha256_file's for a backup that cannot be
// read, "Sauvegarde alteree : " + backup, "Dossier cible absent", "Restauration de " + destination over place_copy's
// error, "Verification de restauration echouee : " + destination (the copy differs from the checked backup), "La cible
// a ete remplacee par un dossier : " + destination (a folder that holds more than folders where a file goes back, or
// where the install added a file; one that holds only folders and targets of the journal is left as it is), the path
// rules', the system's for a deletion, write_file_durably's; when keeping a file: "Conservation de " + destination over
// place_copy's error, "Verification de conservation echouee : " + copy, "Trop de copies conservees : " + copy (a
// thousand names taken), the system's for its folders.
Result<void> restore_from_journal(const EngineServices& services, const std::filesystem::path& game_dir,
                                  const Journal& journal);

// The line that tells the player where the files a restore kept are; the folder and a line feed follow.
inline constexpr std::string_view kKeptFilesMessage = "Fichiers modifies depuis l'installation conserves dans : ";

// Writes kKeptFilesMessage + the run's folder of kept files + "\n" to `out` when that folder holds a file.
void report_kept_files(FileQueries& files, OutputSink& out, const std::filesystem::path& game_dir,
                       std::string_view run_id);

// Removes the tool's copies (is_tool_copy_name) that a run cut short may have left in the tool folder, anywhere in
// the run's folder of kept files, and in the folder of every target of `journal` and the folders above it up to the
// game folder. Only while the lock is held. Nothing here fails.
void remove_journal_copies(FileSystem& files, const std::filesystem::path& game_dir, const Journal& journal);

// Restores the install whose journal is in `game_dir` and deletes the journal: true when there was one, false when
// there was none. First removes the tool's copies left in the tool folder, and, once the journal has parsed,
// remove_journal_copies. "Restauration de l'installation interrompue...\n" goes to `out` once the journal has
// parsed, then, once the restore has run (whatever its outcome), report_kept_files.
// Errors: safe_join's, the system's for reading or deleting the journal, "not a regular file" (a named pipe or a
// device of the journal's name, refused without waiting) or "file larger than " + kMaxToolFileBytes + " bytes" for
// reading it, "Journal d'installation illisible : conserver KVR-backups et contacter l'organisateur" over the JSON
// reader's description, restore_from_journal's (the journal then stays).
Result<bool> recover_interrupted_install(const EngineServices& services, OutputSink& out,
                                         const std::filesystem::path& game_dir);

}  // namespace kvr
