#include "engine/recovery.h"

#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/unicode.h"
#include "engine/durable_folders.h"
#include "engine/leftover_copies.h"
#include "engine/place_file.h"
#include "engine/tool_folder.h"
#include "hashing/file_hash.h"
#include "manifest/manifest_validation.h"
#include "manifest/path_rules.h"
#include "platform/temporary_file.h"
#include "platform/text.h"

namespace kvr {
namespace {

// The most copies of one file kept side by side: one per restore that met other bytes there.
constexpr int kMaxKeptCopies = 1000;

// The name of the `n`-th copy kept of `kept`: the first has the file's own name, the next ones "name (2).ext", ...
std::filesystem::path kept_copy_name(const std::filesystem::path& kept, int n) {
  if (n == 1) return kept;
  std::filesystem::path name = kept.stem();
  name += " (" + std::to_string(n) + ")";
  name += kept.extension();
  return kept.parent_path() / name;
}

// Copies the file at `destination`, whose digest is `digest`, into the run's folder of kept files when it holds
// bytes found nowhere else: neither those from before the install (in the backups) nor those the install put there
// (in the pack). A record without an installed digest (an older journal, a file the install removed) keeps whatever
// is not the original. The copy is on the disk, name included, before the restore may overwrite or delete the file.
// Bytes already kept under one of the file's names (an earlier restore that stopped after keeping them) are not
// kept twice; other bytes (the game rewrote the file since) get the next free name beside them.
Result<void> keep_if_edited(const EngineServices& services, const std::filesystem::path& backups, const Record& record,
                            const std::filesystem::path& relative, const std::filesystem::path& destination,
                            const std::string& digest) {
  if (record.original_hash == digest || record.installed_hash == digest) return ok();
  FileSystem& files = services.files;
  Result<std::filesystem::path> first =
      safe_join(files, backups, std::filesystem::path(std::string(kKeptFilesFolderName)) / relative);
  if (!first) return first.error();
  for (int n = 1; n <= kMaxKeptCopies; ++n) {
    const std::filesystem::path kept = kept_copy_name(*first, n);
    Result<std::optional<FileAttributes>> existing = files.attributes_unless_missing(kept, LinkMode::kNoFollow);
    if (!existing) return existing.error();
    if (*existing) {
      if ((*existing)->kind != FileKind::kFile || (*existing)->is_link) continue;
      Result<std::string> earlier = sha256_file(services.reader, kept);
      if (!earlier) return earlier.error();
      if (*earlier == digest) return ok();
      continue;
    }
    if (Result<void> made = files.create_folders(kept.parent_path()); !made) return made;
    Result<bool> placed = place_copy(files, services.reader, services.random, destination, kept, digest);
    if (!placed) return std::move(placed.error()).context("Conservation de " + safe_path_text(destination));
    if (!*placed) return Error("Verification de conservation echouee : " + safe_path_text(kept));
    DurableFolders folders;
    folders.note_entry(backups, kept);
    return folders.flush(files);
  }
  return Error("Trop de copies conservees : " + safe_path_text(*first));
}

// The journal's targets as lower-cased relative paths with "/"; targets the path rules refuse are left out (the
// restore refuses them at their record).
using TargetSet = std::unordered_set<std::string>;

std::string lowered_relative(const std::filesystem::path& relative) {
  return to_lower(display_path(relative.generic_string()));
}

TargetSet journal_targets(const Journal& journal) {
  TargetSet targets;
  for (const Record& record : journal.records) {
    if (Result<std::filesystem::path> relative = check_destination(record.target)) {
      targets.insert(lowered_relative(*relative));
    }
  }
  return targets;
}

// True when nothing lies in the folder at `relative` and below it but folders and files that records of the journal
// name: a folder whose name a file of the install was to take, holding what the restore puts back, or nothing.
Result<bool> holds_only_targets(FileQueries& files, const std::filesystem::path& game_dir,
                                const std::filesystem::path& relative, const TargetSet& targets) {
  std::vector<std::filesystem::path> pending{relative};
  while (!pending.empty()) {
    const std::filesystem::path folder = std::move(pending.back());
    pending.pop_back();
    bool only_targets = true;
    Result<void> listed = files.visit_folder(game_dir / folder, [&](FolderEntry&& entry) -> Result<void> {
      const std::filesystem::path below = folder / entry.name;
      if (entry.kind == FileKind::kDirectory && !entry.is_link) {
        pending.push_back(below);
      } else if (entry.is_link || entry.kind != FileKind::kFile || !targets.contains(lowered_relative(below))) {
        only_targets = false;
      }
      return ok();
    });
    if (!listed) return listed.error();
    if (!only_targets) return false;
  }
  return true;
}

// Puts back the file a record names, or deletes the one the install added. Folders that got an entry are noted.
Result<void> restore_record(const EngineServices& services, const std::filesystem::path& game_dir,
                            const std::filesystem::path& backups, const Record& record, const TargetSet& targets,
                            DurableFolders& folders) {
  FileSystem& files = services.files;
  Result<std::filesystem::path> relative = check_destination(record.target);
  if (!relative) return relative.error();
  Result<std::filesystem::path> destination = safe_join(files, game_dir, *relative);
  if (!destination) return destination.error();

  if (!record.original_hash) {
    Result<std::optional<FileAttributes>> attributes = files.attributes_unless_missing(*destination, LinkMode::kFollow);
    if (!attributes) return attributes.error();
    if (!*attributes) return ok();  // already gone
    if ((*attributes)->kind == FileKind::kDirectory) {
      // The install's file never took this name, or was removed already: the folder is the one it was to replace,
      // emptied or not yet, or put back by an earlier attempt of this restore. Only files the journal names are
      // in it, and their records see to them.
      Result<bool> theirs = holds_only_targets(files, game_dir, *relative, targets);
      if (!theirs) return theirs.error();
      if (*theirs) return ok();
    }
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
  } else if (*attributes && (*attributes)->kind == FileKind::kDirectory) {
    // The install put a file under this name, where a file of the player's stood: that file was restored away above
    // (the records after this one), and the folder it left gives the name back.
    Result<bool> emptied = remove_emptied_folder(files, *destination);
    if (!emptied) return emptied.error();
    if (!*emptied) return Error("La cible a ete remplacee par un dossier : " + safe_path_text(*destination));
    folders.note_entry(game_dir, *destination);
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

// The run's folder of kept files when it exists, as a plain folder.
std::optional<std::filesystem::path> existing_kept_folder(FileQueries& files, const std::filesystem::path& game_dir,
                                                          std::string_view run_id) {
  Result<std::filesystem::path> backups = backup_folder(files, game_dir, run_id);
  if (!backups) return std::nullopt;
  const std::filesystem::path folder = *backups / std::string(kKeptFilesFolderName);
  std::optional<FileAttributes> attributes = files.attributes_if_present(folder, LinkMode::kNoFollow);
  if (!attributes || attributes->kind != FileKind::kDirectory || attributes->is_link) return std::nullopt;
  return folder;
}

// True when a regular file lies in `folder` or below it (links are not followed).
bool holds_a_file(FileQueries& files, const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> pending{folder};
  while (!pending.empty()) {
    const std::filesystem::path next = std::move(pending.back());
    pending.pop_back();
    bool found = false;
    Result<void> listed = files.visit_folder(next, [&](FolderEntry&& entry) -> Result<void> {
      if (entry.is_link) return ok();
      if (entry.kind == FileKind::kFile) found = true;
      if (entry.kind == FileKind::kDirectory) pending.push_back(next / entry.name);
      return ok();
    });
    // A folder that cannot be listed holds nothing the player could be shown.
    if (found) return true;
    (void)listed;
  }
  return false;
}

}  // namespace

void report_kept_files(FileQueries& files, OutputSink& out, const std::filesystem::path& game_dir,
                       std::string_view run_id) {
  std::optional<std::filesystem::path> kept = existing_kept_folder(files, game_dir, run_id);
  // A keep that failed may leave the folders it made, empty: nothing was kept then.
  if (kept && holds_a_file(files, *kept)) {
    out.write(std::string(kKeptFilesMessage) + safe_path_text(*kept) + "\n");
  }
}

void remove_journal_copies(FileSystem& files, const std::filesystem::path& game_dir, const Journal& journal) {
  if (Result<std::filesystem::path> state_file = state_path(files, game_dir)) {
    remove_tool_copies(files, state_file->parent_path());
  }
  if (std::optional<std::filesystem::path> kept = existing_kept_folder(files, game_dir, journal.run_id)) {
    remove_tool_copies_below(files, *kept);
  }
  std::set<std::filesystem::path> folders;
  for (const Record& record : journal.records) {
    Result<std::filesystem::path> relative = check_destination(record.target);
    if (!relative) continue;
    Result<std::filesystem::path> destination = safe_join(files, game_dir, *relative);
    if (!destination) continue;
    // Each ancestor up to the game folder: a target that changed between file and folder had its copies written
    // there too.
    for (std::filesystem::path folder = destination->parent_path(); folders.insert(folder).second;
         folder = folder.parent_path()) {
      remove_tool_copies(files, folder);
      if (folder == game_dir || folder == folder.parent_path()) break;
    }
  }
}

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
  const TargetSet targets = journal_targets(journal);
  DurableFolders folders;
  for (auto record = journal.records.rbegin(); record != journal.records.rend(); ++record) {
    if (Result<void> restored = restore_record(services, game_dir, *backups, *record, targets, folders); !restored) {
      return restored;
    }
  }

  Result<std::filesystem::path> state_file = state_path(files, game_dir);
  if (!state_file) return state_file.error();
  if (journal.original_state) {
    Result<void> written = write_file_durably(files, services.random, *state_file,
                                              state_to_json(*journal.original_state), kToolCopyPrefix);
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
  // A JSON file's write cut short leaves its copy in the tool folder, with or without a journal.
  remove_tool_copies(services.files, path->parent_path());
  if (!services.files.attributes_if_present(*path, LinkMode::kFollow)) return false;
  Result<std::string> bytes = read_whole_file(services.reader, *path, kMaxToolFileBytes);
  if (!bytes) return bytes.error();
  Result<Journal> journal = parse_journal(*bytes);
  if (!journal) {
    return std::move(journal.error())
        .context("Journal d'installation illisible : conserver KVR-backups et contacter l'organisateur");
  }
  out.write("Restauration de l'installation interrompue...\n");
  // The lock is held: whatever copy of the tool's lies beside a target was left by a run that no longer runs.
  remove_journal_copies(services.files, game_dir, *journal);
  Result<void> restored = restore_from_journal(services, game_dir, *journal);
  // Told also when the restore then failed, and after an earlier attempt kept the files: they are the player's.
  report_kept_files(services.files, out, game_dir, journal->run_id);
  if (!restored) return restored.error();
  if (Result<void> removed = services.files.remove_file(*path); !removed) return removed.error();
  return true;
}

}  // namespace kvr
