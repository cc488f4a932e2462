#include "process/running_game.h"

#include <optional>
#include <string>
#include <string_view>

#include "common/ascii.h"
#include "common/unicode.h"
#include "manifest/game_layout.h"
#include "platform/text.h"

namespace kvr {
namespace {

// The process under the name that makes it a candidate, or std::nullopt when it is not one. A Linux process whose
// command name was changed is still a candidate by its program file's name, and is asked for its program file under
// that name, since the program file is the one so named.
std::optional<RunningProcess> as_valheim(const RunningProcess& process) {
  if (ascii_equal_ignoring_case(process.name, kValheimExe)) return process;
  if (!ascii_equal_ignoring_case(process.program_file_name, kValheimExe)) return std::nullopt;
  RunningProcess named = process;
  named.name = process.program_file_name;
  return named;
}

// Folder paths as compared: text, "/" as "\", lower-cased, so that the separators and the letter case in which
// each side was written do not matter.
std::string comparison_form(const std::filesystem::path& folder) {
  std::string text = display_path(folder);
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  return to_lower(text);
}

// Whether `process` runs from the folder whose comparison form is `game_form`; unsure counts as yes.
Result<bool> runs_from(ProcessList& processes, FileQueries& files, const RunningProcess& process,
                       const std::string& game_form) {
  Result<ProgramFile> program = processes.program_file(process);
  if (!program) return std::move(program.error()).context("querying Valheim process image path");
  switch (program->kind) {
    case ProgramFile::Kind::kEnded:
      return false;
    case ProgramFile::Kind::kUnknown:
      return true;
    case ProgramFile::Kind::kKnown:
      break;
  }
  const std::filesystem::path folder = program->path.parent_path();
  if (folder.empty() || folder == program->path) return true;
  Result<std::filesystem::path> canonical = files.canonicalize(folder);
  if (!canonical) return true;
  return comparison_form(*canonical) == game_form;
}

}  // namespace

Result<bool> valheim_running(ProcessList& processes, FileQueries& files, const std::filesystem::path& game_dir) {
  Result<std::filesystem::path> game = files.canonicalize(game_dir);
  if (!game) {
    return std::move(game.error()).context("canonicalizing selected Valheim install at " + safe_path_text(game_dir));
  }
  const std::string game_form = comparison_form(*game);
  return processes.any_process([&](const RunningProcess& process) -> Result<bool> {
    const std::optional<RunningProcess> valheim = as_valheim(process);
    if (!valheim) return false;
    return runs_from(processes, files, *valheim, game_form);
  });
}

}  // namespace kvr
