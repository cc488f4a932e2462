// Where the tool keeps its own files in a game folder: the names of its folder and of the files in it (state, journal,
// lock), of the backup folders and of the folder of files kept from a restore, and the full paths built from them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "common/error.h"
#include "platform/file_system.h"

namespace kvr {

inline constexpr std::string_view kToolFolderName = ".kvr-mod-manager";
inline constexpr std::string_view kStateFileName = "state.json";
inline constexpr std::string_view kJournalFileName = "transaction.json";
inline constexpr std::string_view kLockFileName = "install.lock";
inline constexpr std::string_view kBackupsFolderName = "KVR-backups";
// The folder, inside a run's backup folder, where a restore keeps the files it finds changed since the install: at
// each target's relative path, as the backups are.
inline constexpr std::string_view kKeptFilesFolderName = "modifies-apres-installation";

// The most the tool reads of one of its own JSON files (state.json, transaction.json): far above what the largest
// valid one takes (20,000 journal records of 1,024-byte targets), far below what would exhaust the memory.
inline constexpr std::uint64_t kMaxToolFileBytes = std::uint64_t{64} << 20;

// Full paths in the tool folder, each built with safe_join (its errors unchanged).
Result<std::filesystem::path> state_path(FileQueries& files, const std::filesystem::path& game_dir);
Result<std::filesystem::path> journal_path(FileQueries& files, const std::filesystem::path& game_dir);
Result<std::filesystem::path> lock_path(FileQueries& files, const std::filesystem::path& game_dir);

// True when something exists at the journal's path (links followed), whatever its content. Errors: safe_join's.
Result<bool> journal_exists(FileQueries& files, const std::filesystem::path& game_dir);

// "KVR-backups/<run_id>" in the game folder. The run id must be 1 to 99 characters from 0-9 and "-"; otherwise
// "Identifiant de sauvegarde invalide". Errors of safe_join unchanged.
Result<std::filesystem::path> backup_folder(FileQueries& files, const std::filesystem::path& game_dir,
                                            std::string_view run_id);

}  // namespace kvr
