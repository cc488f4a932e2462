// The tool's own folder in the game folder: the record of the last completed install (state.json), the paths of the
// journal and of the backup folders, and the one way the tool writes its JSON files (temporary file, flush, rename).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/json_reader.h"
#include "common/json_writer.h"
#include "manifest/manifest.h"
#include "platform/file_reader.h"
#include "platform/file_system.h"
#include "platform/random_source.h"

namespace kvr {

inline constexpr std::string_view kToolFolderName = ".kvr-mod-manager";
inline constexpr std::string_view kStateFileName = "state.json";
inline constexpr std::string_view kJournalFileName = "transaction.json";
inline constexpr std::string_view kLockFileName = "install.lock";
inline constexpr std::string_view kBackupsFolderName = "KVR-backups";
inline constexpr std::size_t kMaxStateFiles = 5000;
// The most the tool reads of one of its own JSON files (state.json, transaction.json): far above what the largest
// valid one takes (20,000 journal records of 1,024-byte targets), far below what would exhaust the memory.
inline constexpr std::uint64_t kMaxToolFileBytes = std::uint64_t{64} << 20;

// What the last completed install put in place: every "replace" file of its manifest, by target text exactly as the
// manifest wrote it, with its SHA-256 in lower case. Seed files are never recorded.
struct State {
  std::uint32_t schema_version = 1;
  std::string revision;
  std::map<std::string, std::string> files;  // ordered by the bytes of the names
};

// The State recorded in `game_dir`, or std::nullopt when there is no state.json. Errors: safe_join's, "Lecture de
// l'etat local KVR" over the system's error (a folder named state.json is such an error, not a missing state), over
// "not a regular file" (a named pipe or a device of that name, refused without waiting) or over "file larger than "
// + kMaxToolFileBytes + " bytes", "Etat local KVR illisible" over the JSON reader's description, and validate_state's.
Result<std::optional<State>> read_state(FileSystem& files, FileReader& reader, const std::filesystem::path& game_dir);

// Errors: "Etat local invalide" (schema other than 1, more than 5,000 files), check_destination's for a name,
// "SHA256 invalide" for a value that is not 64 hexadecimal characters. The revision is not checked.
Result<void> validate_state(const State& state);

// The State of a complete install of `manifest`: its revision, and its "replace" files with lower-case digests.
State state_from_manifest(const Manifest& manifest);

// A State as one JSON value, for files that hold one inside them (the journal).
Result<void> read_state_value(JsonReader& in, State& state);
void write_state_value(JsonWriter& out, const State& state);

// `state` as the tool writes it: JSON indented by two spaces, members in declared order, no final line break.
std::string state_to_json(const State& state);

// Replaces the file `target` with `json` so that it holds either the old content or the complete new one: the text
// goes to a new ".tmp" + six random characters file in the same folder (created exclusively), is flushed to the disk
// and renamed over `target`. The folder is created when missing. On any failure after the temporary file exists, it
// is removed and `target` is left as it was. Errors: "Dossier de destination absent" (no folder part),
// "too many temporary files exist", and the system's errors unchanged.
Result<void> write_json_atomically(FileSystem& files, RandomSource& random, const std::filesystem::path& target,
                                   std::string_view json);

// Full paths in the tool folder, each built with safe_join (its errors unchanged).
Result<std::filesystem::path> state_path(FileSystem& files, const std::filesystem::path& game_dir);
Result<std::filesystem::path> journal_path(FileSystem& files, const std::filesystem::path& game_dir);

// True when something exists at the journal's path (links followed), whatever its content. Errors: safe_join's.
Result<bool> journal_exists(FileSystem& files, const std::filesystem::path& game_dir);

// "KVR-backups/<run_id>" in the game folder. The run id must be 1 to 99 characters from 0-9 and "-"; otherwise
// "Identifiant de sauvegarde invalide". Errors of safe_join unchanged.
Result<std::filesystem::path> backup_folder(FileSystem& files, const std::filesystem::path& game_dir,
                                            std::string_view run_id);

}  // namespace kvr
