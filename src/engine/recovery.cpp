#include "engine/recovery.h"

#include <optional>
#include <string>
#include <unordered_set>

#include "common/unicode.h"
#include "engine/durable_folders.h"
#include "engine/place_file.h"
#include "engine/tool_folder.h"
#include "hashing/file_hash.h"
#include "manifest/manifest_validation.h"
#include "manifest/path_rules.h"
#include "platform/temporary_file.h"
#include "platform/text.h"

namespace kvr {
namespace {

// Copies the file at `destination`, whose digest is `digest`, into the run's folder of kept files when it holds
// bytes found nowhere else: neither those from before the install (in the backups) nor those the install put there
// (in the pack). A record without an installed digest (an older journal, a file the install removed) keeps whatever
// is not the original. The copy is on the disk, name included, before the restore may overwrite or delete the file.
Result<void> keep_if_edited(const EngineServices& services, const std::filesystem::path& backups, const Record& record,
                            const std::filesystem::path& relative, const std::filesystem::path& destination,
                            const std::string& digest) {
  if (record.original_hash == digest || record.installed_hash == digest) return ok();
  FileSystem& files = services.files;
  Result<std::filesystem::path> kept =
      safe_join(files, backups, std::filesystem::path(std::string(kKeptFilesFolderName)) / relative);
  if (!kept) return kept.error();
  // An earlier restore that stopped after keeping this file left the same bytes there; other bytes would be lost.
  Result<std::optional<FileAttributes>> existing = files.attributes_unless_missing(*kept, LinkMode::kFollow);
  if (!existing) return existing.error();
  if (*existing) {
    if ((*existing)->kind == FileKind::kFile) {
      Result<std::string> earlier = sha256_file(services.reader, *kept);
      if (!earlier) return earlier.error();
      if (*earlier == digest) return ok();
    }
    return Error("Copie conservee differente : " + safe_path_text(*kept));
  }
  if (Result<void> made = files.create_folders(kept->parent_path()); !made) return made;
  Result<bool> placed = place_copy(files, services.reader, services.random, destination, *kept, digest);
  if (!placed) return std::move(placed.error()).context("Conservation de " + safe_path_text(destination));
  if (!*placed) return Error("Verification de conservation echouee : " + safe_path_text(*kept));
  DurableFolders folders;
  folders.note_entry(backups, *kept);
  return folders.flush(files);
}

// Puts back the file a record names, or deletes the one the install added. Folders that got an entry are noted.
Result<void> restore_record(const EngineServices& services, const std::filesystem::path& game_dir,
                            const std::filesystem::path& backups, const Record& record, DurableFolders& folders) {
  FileSystem& files = services.files;
  Result<std::filesystem::path> relative = check_destination(record.target);
  if (!relative) return relative.error();
  Result<std::filesystem::path> destination = safe_join(files, game_dir, *relative);
  if (!destination) return destination.error();

  if (!record.original_hash) {
    Result<std::optional<FileAttributes>> attributes = files.attributes_unless_missing(*destination, LinkMode::kFollow);
    if (!attributes) return attributes.error();
    if (!*attributes) return ok();  // already gone
    if ((*attributes)->kind != FileKind::kFile) {
      return Error("La cible a ete remplacee par un dossier : " + safe_path_text(*destination));
    }
    Result<std::string> current = sha256_file(services.reader, *destination);
    if (!current) return current.error();
    if (Result<void> kept = keep_if_edited(services, backups, record, *relative, *destination, *current); !kept) {
      return kept;
    }
    if (Result<void> removed = files.remove_file(*destination); !removed) return removed;
    folders.note_entry(game_dir, *destination);
    return ok();
  }

  const std::string& expected = *record.original_hash;
  if (!is_hex_digest(expected)) return Error("SHA256 invalide");
  Result<std::filesystem::path> backup_relative = check_destination(record.target);
  if (!backup_relative) return backup_relative.error();
  Result<std::filesystem::path> backup = safe_join(files, backups, *backup_relative);
  if (!backup) return backup.error();
  // The backup is checked before the destination, so that a damaged backup is reported even where the destination
  // needs nothing: it is the player's only copy.
  Result<std::string> backup_digest = sha256_file(services.reader, *backup);
  if (!backup_digest) return backup_digest.error();
  if (*backup_digest != expected) return Error("Sauvegarde alteree : " + safe_path_text(*backup));

  Result<std::optional<FileAttributes>> attributes = files.attributes_unless_missing(*destination, LinkMode::kFollow);
  if (!attributes) return attributes.error();
  if (*attributes && (*attributes)->kind == FileKind::kFile) {
    Result<std::string> current = sha256_file(services.reader, *destination);
    if (!current) return current.error();
    if (*current == expected) return ok();  // restored already
    if (Result<void> kept = keep_if_edited(services, backups, record, *relative, *destination, *current); !kept) {
      return kept;
    }
  }
  const std::filesystem::path folder = destination->parent_path();
  if (folder.empty()) return Error("Dossier cible absent");
  if (Result<void> made = files.create_folders(folder); !made) return made;
  Result<bool> placed = place_copy(files, services.reader, services.random, *backup, *destination, expected);
  if (!placed) return std::move(placed.error()).context("Restauration de " + safe_path_text(*destination));
  if (!*placed) return Error("Verification de restauration echouee : " + safe_path_text(*destination));
  // The journal goes once the restore returns: the restored file's name must be on the disk by then.
  folders.note_entry(game_dir, *destination);
  return ok();
}

// A target named twice would be put back by one record and then deleted or overwritten by the other. Letter case
// aside, as the transaction compares its targets.
bool names_a_target_twice(const Journal& journal) {
  std::unordered_set<std::string> seen;
  for (const Record& record : journal.records) {
    if (!seen.insert(to_lower(record.target)).second) return true;
  }
  return false;
}

// The run's folder of kept files when it exists.
std::optional<std::filesystem::path> kept_files_folder(FileQueries& files, const std::filesystem::path& game_dir,
                                                       std::string_view run_id) {
  Result<std::filesystem::path> backups = backup_folder(files, game_dir, run_id);
  if (!backups) return std::nullopt;
  const std::filesystem::path folder = *backups / std::string(kKeptFilesFolderName);
  std::optional<FileAttributes> attributes = files.attributes_if_present(folder, LinkMode::kNoFollow);
  if (!attributes || attributes->kind != FileKind::kDirectory) return std::nullopt;
  return folder;
}

}  // namespace

Result<void> restore_from_journal(const EngineServices& services, const std::filesystem::path& game_dir,
                                  const Journal& journal) {
  FileSystem& files = services.files;
  if (journal.schema_version != 1 || journal.records.size() > kMaxJournalRecords || names_a_target_twice(journal)) {
    return Error("Journal de restauration invalide");
  }
  if (journal.original_state) {
    if (Result<void> valid = validate_state(*journal.original_state); !valid) return valid;
  }
  Result<std::filesystem::path> backups = backup_folder(files, game_dir, journal.run_id);
  if (!backups) return backups.error();

  // The commit changed the targets first to last; they go back last to first.
  DurableFolders folders;
  for (auto record = journal.records.rbegin(); record != journal.records.rend(); ++record) {
    if (Result<void> restored = restore_record(services, game_dir, *backups, *record, folders); !restored) {
      return restored;
    }
  }

  Result<std::filesystem::path> state_file = state_path(files, game_dir);
  if (!state_file) return state_file.error();
  if (journal.original_state) {
    Result<void> written =
        write_file_durably(files, services.random, *state_file, state_to_json(*journal.original_state));
    if (!written) return written;
    folders.note_entry(game_dir, *state_file);
  } else if (files.attributes_if_present(*state_file, LinkMode::kFollow)) {
    if (Result<void> removed = files.remove_file(*state_file); !removed) return removed;
    folders.note_entry(game_dir, *state_file);
  }
  return folders.flush(files);
}

Result<bool> recover_interrupted_install(const EngineServices& services, OutputSink& out,
                                         const std::filesystem::path& game_dir) {
  Result<std::filesystem::path> path = journal_path(services.files, game_dir);
  if (!path) return path.error();
  if (!services.files.attributes_if_present(*path, LinkMode::kFollow)) return false;
  Result<std::string> bytes = read_whole_file(services.reader, *path, kMaxToolFileBytes);
  if (!bytes) return bytes.error();
  Result<Journal> journal = parse_journal(*bytes);
  if (!journal) {
    return std::move(journal.error())
        .context("Journal d'installation illisible : conserver KVR-backups et contacter l'organisateur");
  }
  out.write("Restauration de l'installation interrompue...\n");
  Result<void> restored = restore_from_journal(services, game_dir, *journal);
  // Told also when the restore then failed, and after an earlier attempt kept the files: they are the player's.
  if (std::optional<std::filesystem::path> kept = kept_files_folder(services.files, game_dir, journal->run_id)) {
    out.write("Fichiers modifies depuis l'installation conserves dans : " + safe_path_text(*kept) + "\n");
  }
  if (!restored) return restored.error();
  if (Result<void> removed = services.files.remove_file(*path); !removed) return removed.error();
  return true;
}

}  // namespace kvr
