#include "engine/transaction.h"

#include <iterator>
#include <unordered_set>
#include <vector>

#include "common/ascii.h"
#include "common/safe_text.h"
#include "common/unicode.h"
#include "engine/durable_folders.h"
#include "engine/journal.h"
#include "engine/leftover_copies.h"
#include "engine/place_file.h"
#include "engine/recovery.h"
#include "engine/stale_files.h"
#include "engine/tool_folder.h"
#include "hashing/file_hash.h"
#include "manifest/path_rules.h"
#include "platform/temporary_file.h"
#include "platform/text.h"

namespace kvr {
namespace {

// The digest the commit puts at the entry's target, in lower case as the journal holds it: the manifest's, or the
// staged file's own when none was given. None for a stale file.
Result<std::optional<std::string>> installed_digest(FileReader& reader, const StagedFile& entry) {
  if (!entry.staged) return std::optional<std::string>();
  if (entry.sha256) return std::optional<std::string>(ascii_lower(*entry.sha256));
  Result<std::string> digest = sha256_file(reader, *entry.staged);
  if (!digest) return digest.error();
  return std::optional<std::string>(std::move(*digest));
}

// Copies the file at `destination` into the backup folder and checks the copy; returns the original's digest.
Result<std::string> back_up(const EngineServices& services, const std::filesystem::path& game_dir,
                            const std::filesystem::path& backups, const std::filesystem::path& relative,
                            const std::filesystem::path& destination, DurableFolders& folders) {
  FileSystem& file_system = services.files;
  Result<std::filesystem::path> backup = safe_join(file_system, backups, relative);
  if (!backup) return backup.error();
  const std::filesystem::path folder = backup->parent_path();
  if (folder.empty()) return Error("Dossier de sauvegarde absent");
  if (Result<void> made = file_system.create_folders(folder); !made) return made.error();
  Result<bool> copied = file_system.copy_to_new_file(destination, *backup);
  if (!copied) return copied.error();
  // Each run has a backup folder of its own and each target one path in it: a file there is not this run's copy.
  if (!*copied) return Error("Sauvegarde deja presente : " + safe_path_text(*backup));
  // A copy still in the system's cache is no backup against a power cut.
  if (Result<void> flushed = file_system.flush_file(*backup); !flushed) return flushed.error();
  folders.note_entry(game_dir, *backup);
  Result<std::string> original = sha256_file(services.reader, destination);
  if (!original) return original.error();
  Result<std::string> copy = sha256_file(services.reader, *backup);
  if (!copy) return copy.error();
  if (*original != *copy) return Error("Verification de sauvegarde echouee");
  return original;
}

// The stale files of the list: the files the commit removes before it puts any file in place, so that their names,
// and the folders they emptied, are free for a file or a folder.
Result<StaleSet> stale_set(const std::vector<StagedFile>& entries) {
  StaleSet stale;
  for (const StagedFile& entry : entries) {
    if (entry.staged) continue;
    Result<std::filesystem::path> relative = check_destination(entry.target);
    if (!relative) return relative.error();
    stale.insert(stale_key(*relative));
  }
  return stale;
}

// For a file to install: true when its name is free once the stale files are gone (nothing there, a folder that
// holds only stale files, or a stale file in place of a folder above it), false when a regular file is there, to be
// backed up and replaced. Errors: "Fichier attendu : " + destination (a folder with other files, or another kind),
// "Dossier attendu pour " + target + " : " + the file in the way of a folder above it, the system's.
// `folders` holds the relative paths found to be folders so far: thousands of targets share a few folders, and
// nothing changes in the game folder during the backup phase.
Result<bool> name_frees_up(FileQueries& files, const std::filesystem::path& game_dir, const StagedFile& entry,
                           const std::filesystem::path& relative, const std::filesystem::path& destination,
                           const StaleSet& stale, std::unordered_set<std::string>& folders) {
  std::filesystem::path above;
  for (auto component = relative.begin(); std::next(component) != relative.end(); ++component) {
    above /= *component;
    if (folders.contains(above.generic_string())) continue;
    Result<std::optional<FileAttributes>> attributes =
        files.attributes_unless_missing(game_dir / above, LinkMode::kFollow);
    if (!attributes) return attributes.error();
    if (!*attributes) return true;  // nothing further down exists
    if ((*attributes)->kind == FileKind::kDirectory) {
      folders.insert(above.generic_string());
      continue;
    }
    if (stale.contains(stale_key(above))) return true;
    return Error("Dossier attendu pour " + safe_text(entry.target) + " : " + safe_path_text(game_dir / above));
  }
  Result<std::optional<FileAttributes>> attributes = files.attributes_unless_missing(destination, LinkMode::kFollow);
  if (!attributes) return attributes.error();
  if (!*attributes) return true;
  if ((*attributes)->kind == FileKind::kFile) return false;
  if ((*attributes)->kind == FileKind::kDirectory) {
    Result<bool> frees = holds_only_stale_files(files, game_dir, relative, stale);
    if (!frees) return frees.error();
    if (*frees) return true;
  }
  return Error("Fichier attendu : " + safe_path_text(destination));
}

// The backup phase: every existing target copied and checked, one record per entry. A file to install whose name
// only a stale file or the folder of stale files holds gets a record without an original: nothing of the player's
// is at its name once the stale files, backed up here, are gone.
Result<std::vector<Record>> back_up_targets(const EngineServices& services, const std::filesystem::path& game_dir,
                                            const std::filesystem::path& backups,
                                            const std::vector<StagedFile>& entries, DurableFolders& folders) {
  FileSystem& file_system = services.files;
  Result<StaleSet> stale = stale_set(entries);
  if (!stale) return stale.error();
  std::unordered_set<std::string> seen;
  std::unordered_set<std::string> known_folders;
  std::vector<Record> records;
  records.reserve(entries.size());
  for (const StagedFile& entry : entries) {
    if (!seen.insert(to_lower(entry.target)).second) {
      return Error("Operation dupliquee : " + safe_text(entry.target));
    }
    Result<std::filesystem::path> relative = check_destination(entry.target);
    if (!relative) return relative.error();
    Result<std::filesystem::path> destination = safe_join(file_system, game_dir, *relative);
    if (!destination) return destination.error();
    Result<std::optional<std::string>> installed = installed_digest(services.reader, entry);
    if (!installed) return installed.error();
    bool free = false;
    if (entry.staged) {
      Result<bool> frees = name_frees_up(file_system, game_dir, entry, *relative, *destination, *stale, known_folders);
      if (!frees) return frees.error();
      free = *frees;
    }
    Result<std::optional<FileAttributes>> attributes =
        free ? Result<std::optional<FileAttributes>>(std::optional<FileAttributes>())
             : file_system.attributes_unless_missing(*destination, LinkMode::kFollow);
    if (!attributes) return attributes.error();
    if (!*attributes) {
      records.push_back(Record{entry.target, std::nullopt, std::move(*installed)});
      continue;
    }
    if ((*attributes)->kind != FileKind::kFile) return Error("Fichier attendu : " + safe_path_text(*destination));
    Result<std::string> digest = back_up(services, game_dir, backups, *relative, *destination, folders);
    if (!digest) return digest.error();
    records.push_back(Record{entry.target, std::move(*digest), std::move(*installed)});
  }
  return records;
}

// The list in the order the transaction works through it: the stale files first, each group in the given order. The
// names they free may then be taken by a file (where a folder held only stale files) or a folder (where a stale file
// stood); the journal lists the targets in this order, so that the restore, last to first, frees them again.
std::vector<StagedFile> stale_first(const std::vector<StagedFile>& given) {
  std::vector<StagedFile> ordered;
  ordered.reserve(given.size());
  for (const StagedFile& entry : given) {
    if (!entry.staged) ordered.push_back(entry);
  }
  for (const StagedFile& entry : given) {
    if (entry.staged) ordered.push_back(entry);
  }
  return ordered;
}

// The message of a commit that failed and could not be undone either: both errors in full, and where the backups are.
Error interrupted(const Error& commit, const Error& restore, const std::filesystem::path& backups) {
  return Error("Installation interrompue : " + commit.to_string() +
               ". Restauration a reprendre : " + restore.to_string() + ". Sauvegarde : " + safe_path_text(backups));
}

// The commit alone, in the order of the list it is given (stale files first): stale files deleted, staged files put
// in place (place_copy: never written into the file at the
// target, which may be a hard link) once the copy has the manifest's digest, then the new State. Errors: "Dossier
// cible absent", "Installation de " + target over place_copy's error, "Verification finale echouee : " + target,
// "Fichier attendu : " + destination (a folder at its name holds something now), the path rules', the system's,
// write_file_durably's.
Result<void> commit_files(const EngineServices& services, const std::filesystem::path& game_dir,
                          const std::vector<StagedFile>& staged_files, const State& new_state) {
  FileSystem& file_system = services.files;
  // The journal is deleted once the commit returns; what the commit wrote must be on the disk by then.
  DurableFolders folders;
  for (const StagedFile& entry : staged_files) {
    Result<std::filesystem::path> relative = check_destination(entry.target);
    if (!relative) return relative.error();
    Result<std::filesystem::path> destination = safe_join(file_system, game_dir, *relative);
    if (!destination) return destination.error();
    if (!entry.staged) {
      // Only a missing file is gone already: one that cannot be described for a moment is still there.
      Result<std::optional<FileAttributes>> attributes =
          file_system.attributes_unless_missing(*destination, LinkMode::kFollow);
      if (!attributes) return attributes.error();
      if (!*attributes) continue;
      if (Result<void> removed = file_system.remove_file(*destination); !removed && !removed.error().is_not_found()) {
        return removed;
      }
      folders.note_entry(game_dir, *destination);
      continue;
    }
    // A folder at the name held only stale files, removed above (the backup phase made sure): it gives way.
    Result<std::optional<FileAttributes>> attributes =
        file_system.attributes_unless_missing(*destination, LinkMode::kNoFollow);
    if (!attributes) return attributes.error();
    if (*attributes && (*attributes)->kind == FileKind::kDirectory && !(*attributes)->is_link) {
      Result<bool> emptied = remove_emptied_folder(file_system, *destination);
      if (!emptied) return emptied.error();
      if (!*emptied) return Error("Fichier attendu : " + safe_path_text(*destination));
      folders.note_entry(game_dir, *destination);
    }
    const std::filesystem::path folder = destination->parent_path();
    if (folder.empty()) return Error("Dossier cible absent");
    if (Result<void> made = file_system.create_folders(folder); !made) return made;
    Result<std::optional<std::string>> expected = installed_digest(services.reader, entry);
    if (!expected) return expected.error();
    // The installed bytes are checked against the manifest's digest before they take the name, so a staged file
    // changed since staging never counts as installed.
    Result<bool> placed =
        place_copy(file_system, services.reader, services.random, *entry.staged, *destination, **expected);
    if (!placed) return std::move(placed.error()).context("Installation de " + safe_text(entry.target));
    if (!*placed) return Error("Verification finale echouee : " + safe_text(entry.target));
    folders.note_entry(game_dir, *destination);
  }
  Result<std::filesystem::path> state_file = state_path(file_system, game_dir);
  if (!state_file) return state_file.error();
  if (Result<void> written =
          write_file_durably(file_system, services.random, *state_file, state_to_json(new_state), kToolCopyPrefix);
      !written) {
    return written;
  }
  folders.note_entry(game_dir, *state_file);
  return folders.flush(file_system);
}

}  // namespace

Result<std::string> make_run_id(RunIdSource& run_clock) {
  const std::int64_t now = run_clock.unix_time_ns();
  if (now < 0) return Error("Horloge systeme avant 1970");
  return std::to_string(now) + "-" + std::to_string(run_clock.process_id());
}

Result<std::optional<std::filesystem::path>> apply_install(const EngineServices& services, OutputSink& out,
                                                           const std::filesystem::path& game_dir,
                                                           const std::vector<StagedFile>& given,
                                                           const State& new_state) {
  FileSystem& file_system = services.files;
  const std::vector<StagedFile> staged_files = stale_first(given);
  if (Result<void> valid = validate_state(new_state); !valid) return valid.error();
  Result<bool> pending = journal_exists(file_system, game_dir);
  if (!pending) return pending.error();
  if (*pending) return Error("Une installation interrompue doit d'abord etre restauree");
  // A journal the restore would refuse must never be written: the install could then not be undone.
  if (staged_files.size() > kMaxJournalRecords) {
    return Error("Trop de fichiers pour une installation : " + std::to_string(staged_files.size()) + " (au plus " +
                 std::to_string(kMaxJournalRecords) + ")");
  }
  Result<std::filesystem::path> state_file = state_path(file_system, game_dir);
  if (!state_file) return state_file.error();
  if (staged_files.empty()) {
    Result<void> written =
        write_file_durably(file_system, services.random, *state_file, state_to_json(new_state), kToolCopyPrefix);
    if (!written) return written.error();
    return std::optional<std::filesystem::path>();
  }

  Result<std::string> run_id = make_run_id(services.run_clock);
  if (!run_id) return run_id.error();
  Result<std::filesystem::path> backups = backup_folder(file_system, game_dir, *run_id);
  if (!backups) return backups.error();
  if (Result<void> made = file_system.create_folders(*backups); !made) return made.error();
  DurableFolders folders;
  folders.note_entry(game_dir, *backups);
  Result<std::vector<Record>> records = back_up_targets(services, game_dir, *backups, staged_files, folders);
  if (!records) return records.error();
  Result<std::optional<State>> original_state = read_state(file_system, services.reader, game_dir);
  if (!original_state) return original_state.error();
  const Journal journal{1, *run_id, std::move(*original_state), std::move(*records)};

  // The backups' names, then the journal's, reach the disk before the first change to the game folder.
  if (Result<void> flushed = folders.flush(file_system); !flushed) return flushed.error();
  Result<std::filesystem::path> journal_file = journal_path(file_system, game_dir);
  if (!journal_file) return journal_file.error();
  if (Result<void> written =
          write_file_durably(file_system, services.random, *journal_file, journal_to_json(journal), kToolCopyPrefix);
      !written) {
    return written.error();
  }
  folders.note_entry(game_dir, *journal_file);
  if (Result<void> flushed = folders.flush(file_system); !flushed) return flushed.error();

  Result<void> committed = commit_files(services, game_dir, staged_files, new_state);
  // A copy whose removal failed (a scanner held it) is not left beside its destination.
  remove_journal_copies(file_system, game_dir, journal);
  if (committed) {
    if (Result<void> removed = file_system.remove_file(*journal_file); !removed) return removed.error();
    return std::optional<std::filesystem::path>(*backups);
  }
  Result<void> restored = restore_from_journal(services, game_dir, journal);
  remove_journal_copies(file_system, game_dir, journal);
  report_kept_files(file_system, out, game_dir, journal.run_id);
  if (!restored) return interrupted(committed.error(), restored.error(), *backups);
  if (Result<void> removed = file_system.remove_file(*journal_file); !removed) return removed.error();
  return std::move(committed.error()).context("Installation annulee, anciens fichiers restaures");
}

}  // namespace kvr
