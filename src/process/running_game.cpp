#include "process/running_game.h"

#include <string>
#include <string_view>

#include "common/ascii.h"
#include "common/safe_text.h"
#include "common/unicode.h"
#include "platform/text.h"

namespace kvr {
namespace {

constexpr std::string_view kValheimExe = "valheim.exe";

bool is_valheim(const RunningProcess& process) {
  return ascii_equal_ignoring_case(process.name, kValheimExe) ||
         ascii_equal_ignoring_case(process.program_file_name, kValheimExe);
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
Result<bool> runs_from(ProcessList& processes, FileSystem& files, const RunningProcess& process,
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

Result<bool> valheim_running(ProcessList& processes, FileSystem& files, const std::filesystem::path& game_dir) {
  Result<std::filesystem::path> game = files.canonicalize(game_dir);
  if (!game) {
    return std::move(game.error())
        .context("canonicalizing selected Valheim install at " + safe_text(display_path(game_dir)));
  }
  const std::string game_form = comparison_form(*game);
  return processes.any_process([&](const RunningProcess& process) -> Result<bool> {
    if (!is_valheim(process)) return false;
    return runs_from(processes, files, process, game_form);
  });
}

}  // namespace kvr
