#include "engine/recovery.h"

#include "common/safe_text.h"
#include "engine/durable_folders.h"
#include "hashing/file_hash.h"
#include "manifest/manifest_validation.h"
#include "manifest/path_rules.h"
#include "platform/text.h"

namespace kvr {
namespace {

std::string quoted_path(const std::filesystem::path& path) { return safe_text(display_path(path)); }

// Puts back the file a record names, or deletes the one the install added. Folders that got an entry are noted.
Result<void> restore_record(const EngineServices& services, const std::filesystem::path& game_dir,
                            const std::filesystem::path& backups, const Record& record, DurableFolders& folders) {
  FileSystem& files = services.files;
  Result<std::filesystem::path> relative = check_destination(record.target);
  if (!relative) return relative.error();
  Result<std::filesystem::path> destination = safe_join(files, game_dir, *relative);
  if (!destination) return destination.error();

  if (!record.original_hash) {
    Result<FileAttributes> attributes = files.attributes(*destination, LinkMode::kFollow);
    if (!attributes) return ok();  // already gone
    if (attributes->kind != FileKind::kFile) {
      return Error("La cible a ete remplacee par un dossier : " + quoted_path(*destination));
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
  if (*backup_digest != expected) return Error("Sauvegarde alteree : " + quoted_path(*backup));

  Result<FileAttributes> attributes = files.attributes(*destination, LinkMode::kFollow);
  if (attributes && attributes->kind == FileKind::kFile) {
    Result<std::string> current = sha256_file(services.reader, *destination);
    if (!current) return current.error();
    if (*current == expected) return ok();  // restored already
  }
  const std::filesystem::path folder = destination->parent_path();
  if (folder.empty()) return Error("Dossier cible absent");
  if (Result<void> made = files.create_folders(folder); !made) return made;
  if (Result<void> copied = files.copy_file(*backup, *destination); !copied) {
    return std::move(copied.error()).context("Restauration de " + quoted_path(*destination));
  }
  // The journal goes once the restore returns: what it restored must be on the disk by then.
  if (Result<void> flushed = files.flush_file(*destination); !flushed) return flushed;
  folders.note_entry(game_dir, *destination);
  return ok();
}

}  // namespace

Result<void> restore_from_journal(const EngineServices& services, const std::filesystem::path& game_dir,
                                  const Journal& journal) {
  FileSystem& files = services.files;
  if (journal.schema_version != 1 || journal.records.size() > kMaxJournalRecords) {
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
        write_json_atomically(files, services.random, *state_file, state_to_json(*journal.original_state));
    if (!written) return written;
    folders.note_entry(game_dir, *state_file);
  } else if (files.attributes(*state_file, LinkMode::kFollow)) {
    if (Result<void> removed = files.remove_file(*state_file); !removed) return removed;
    folders.note_entry(game_dir, *state_file);
  }
  return folders.flush(files);
}

Result<bool> recover_interrupted_install(const EngineServices& services, OutputSink& out,
                                         const std::filesystem::path& game_dir) {
  Result<std::filesystem::path> path = journal_path(services.files, game_dir);
  if (!path) return path.error();
  if (!services.files.attributes(*path, LinkMode::kFollow)) return false;
  Result<std::string> bytes = read_whole_file(services.reader, *path, kMaxToolFileBytes);
  if (!bytes) return bytes.error();
  Result<Journal> journal = parse_journal(*bytes);
  if (!journal) {
    return std::move(journal.error())
        .context("Journal d'installation illisible : conserver KVR-backups et contacter l'organisateur");
  }
  out.write("Restauration de l'installation interrompue...\n");
  if (Result<void> restored = restore_from_journal(services, game_dir, *journal); !restored) return restored.error();
  if (Result<void> removed = services.files.remove_file(*path); !removed) return removed.error();
  return true;
}

}  // namespace kvr
