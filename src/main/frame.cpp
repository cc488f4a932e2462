#include "main/frame.h"

#include <filesystem>
#include <variant>

#include "common/build_config.h"
#include "main/check_mode.h"
#include "main/console_dialogue.h"
#include "main/install_mode.h"
#include "main/options.h"
#include "manifest/game_layout.h"
#include "platform/text.h"

namespace kvr {
namespace {

// Standard output that cannot be written (closed, or a full disk behind a redirection) loses the report: the run
// fails rather than ending as if the player had read it.
Result<void> flush_output(Console& console) {
  if (Result<void> flushed = console.flush(); !flushed) {
    return std::move(flushed.error()).context("Ecriture sur la sortie standard impossible");
  }
  return ok();
}

// Settles the folder to work on: the option, else Steam's single candidate, else the player's answer.
Result<std::filesystem::path> choose_game_dir(const Args& args, Console& console, InstallFinder& installs) {
  if (args.game_dir) return *args.game_dir;

  Result<std::vector<std::filesystem::path>> candidates = installs.find_valheim_installs();
  if (!candidates) return candidates.error();
  const bool unattended = args.yes || args.check;

  if (candidates->empty()) {
    if (unattended) return Error("Valheim non trouve. Indiquez --game-dir avec son dossier.");
    Result<std::string> answer = prompt_line(console, "Valheim non trouve. Dossier contenant valheim.exe : ");
    if (!answer) return answer.error();
    // The system would read the path only up to a NUL, which is another folder than the one typed.
    if (answer->find('\0') != std::string::npos) return Error("Chemin invalide : caractere nul dans la reponse");
    return path_from_utf8(*answer);
  }
  if (candidates->size() == 1) return candidates->front();

  if (unattended) return Error("Plusieurs installations trouvees. Choisissez avec --game-dir.");
  print_candidates(console, *candidates);
  Result<std::string> answer = prompt_line(console, "Numero de l'installation : ");
  if (!answer) return answer.error();
  Result<std::size_t> choice = parse_choice(*answer, candidates->size());
  if (!choice) return choice.error();
  return (*candidates)[*choice];
}

// The canonical form of the chosen folder, which must hold the regular file valheim.exe (links followed).
Result<std::filesystem::path> validate_game_dir(const std::filesystem::path& chosen, FileQueries& files) {
  Result<std::filesystem::path> game_dir = files.canonicalize(chosen);
  if (!game_dir) return std::move(game_dir.error()).context("Dossier Valheim introuvable");
  std::optional<FileAttributes> exe = files.attributes_if_present(*game_dir / kValheimExe, LinkMode::kFollow);
  if (!exe || exe->kind != FileKind::kFile) return Error("Ce dossier ne contient pas valheim.exe");
  return game_dir;
}

Result<void> run(const Args& args, FrameServices services) {
  Result<std::filesystem::path> chosen = choose_game_dir(args, services.console, services.installs);
  if (!chosen) return chosen.error();
  Result<std::filesystem::path> game_dir = validate_game_dir(*chosen, services.files);
  if (!game_dir) return game_dir.error();
  services.console.write("Valheim : " + safe_path_text(*game_dir) + "\n");
  // Checked before the mode starts, so that nothing is fetched or changed for a report nobody can read.
  if (Result<void> shown = flush_output(services.console); !shown) return shown.error();

  if (args.check) return run_check_mode(*game_dir, args, services);
  return run_install_mode(*game_dir, args, services);
}

}  // namespace

int run_frame(const std::vector<std::string>& arguments, FrameServices services) {
  Console& console = services.console;
  const bool pause_at_end = arguments.empty();

  std::variant<Args, ParserExit> parsed = parse_args(arguments);
  if (const ParserExit* exit = std::get_if<ParserExit>(&parsed)) {
    if (exit->to_stderr) {
      console.write_error(exit->text);
      return exit->exit_code;
    }
    console.write(exit->text);
    if (Result<void> shown = flush_output(console); !shown) {
      console.write_error("\nERREUR : " + shown.error().to_string() + "\n");
      return 1;
    }
    return exit->exit_code;
  }

  console.write("KVR Mod Manager " + std::string(kVersion) + "\n\n");
  Result<void> outcome = run(std::get<Args>(parsed), services);
  if (outcome) outcome = flush_output(console);
  if (!outcome) console.write_error("\nERREUR : " + outcome.error().to_string() + "\n");
  // A player who asked the process to end is not kept waiting for Enter; after a closed window nobody is left to
  // press it.
  if (pause_at_end && !services.interrupt.requested()) {
    (void)prompt_line(console, "\nAppuyez sur Entree pour fermer...");
  }
  return outcome ? 0 : 1;
}

std::string held_file_line(const std::filesystem::path& file) {
  return "  En attente : " + safe_path_text(file) +
         " est ouvert par un autre programme (un antivirus ?) ; nouvel essai pendant 30 s au plus\n";
}

}  // namespace kvr
