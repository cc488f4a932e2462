/*
 * Builds the paths of the tool's own files inside a game folder, each one joined through
 * safe_join. It also tells whether a journal is present and turns a checked run id into that run's
 * backup folder.
 */
#include "engine/tool_folder.h"

#include <cstddef>

#include "manifest/path_rules.h"

namespace kvr {
namespace {

// A run id of 99 bytes is accepted; 100 is refused.
constexpr std::size_t kMaxRunIdBytes = 99;

// The result is relative to the game folder; every caller joins it through safe_join rather than
// appending it directly.
std::filesystem::path in_tool_folder(std::string_view name) {
  return std::filesystem::path(kToolFolderName) / std::filesystem::path(name);
}

}  // namespace

Result<std::filesystem::path> state_path(FileQueries& files, const std::filesystem::path& game_dir) {
  return safe_join(files, game_dir, in_tool_folder(kStateFileName));
}

Result<std::filesystem::path> journal_path(FileQueries& files, const std::filesystem::path& game_dir) {
  return safe_join(files, game_dir, in_tool_folder(kJournalFileName));
}

Result<std::filesystem::path> lock_path(FileQueries& files, const std::filesystem::path& game_dir) {
  return safe_join(files, game_dir, in_tool_folder(kLockFileName));
}

Result<bool> journal_exists(FileQueries& files, const std::filesystem::path& game_dir) {
  Result<std::filesystem::path> path = journal_path(files, game_dir);
  if (!path) return path.error();
  // Only presence counts: the content is not read, so an empty journal file still means a pending
  // install.
  return files.attributes_if_present(*path, LinkMode::kFollow).has_value();
}

Result<std::filesystem::path> backup_folder(FileQueries& files, const std::filesystem::path& game_dir,
                                            std::string_view run_id) {
  // Allowing only digits and '-' keeps '.', '/', '\\' and letters out, so "..", "1/2" and "1.2"
  // are refused before safe_join is reached. make_run_id's "<ns>-<pid>" form, such as
  // "1765650000123456789-4242", passes.
  const bool well_formed = !run_id.empty() && run_id.size() <= kMaxRunIdBytes &&
                           run_id.find_first_not_of("0123456789-") == std::string_view::npos;
  if (!well_formed) return Error("Identifiant de sauvegarde invalide");
  return safe_join(files, game_dir, std::filesystem::path(kBackupsFolderName) / std::filesystem::path(run_id));
}

}  // namespace kvr
