/*
 * Parses the kvr-pack command line with CLI11, runs the chosen subcommand and turns its outcome
 * into an exit code. run_pack_command calls parse_pack_args first. A parser exit is written out
 * and returned without running anything: help and version go to standard output, which is flushed,
 * and a rejected line goes to standard error. Otherwise run_build or run_verify writes its report
 * lines to the console and returns an error when there are faults. run_pack_command then replaces
 * a failure with a stop message if an interrupt was requested, flushes standard output after a
 * success, and prints any error chain on standard error.
 */
#include "pack/pack_command.h"

// CLI11 2.1 uses std::optional without including it.
#include <optional>
#include <string_view>

#include <CLI/CLI.hpp>

#include "common/build_config.h"
#include "common/utf8.h"
#include "platform/text.h"

namespace kvr {
namespace {

// This text is appended to the parser's own message, so the leading line feed starts the usage on
// a fresh line below it.
constexpr char kUsage[] =
    "\nUsage: kvr-pack build PACK_FILE [--output FILE] [--allow-local-http]\n"
    "       kvr-pack verify MANIFEST_URL [--allow-local-http]\n"
    "Run with --help for more information.\n";

constexpr char kLocalHttpHelp[] = "Tests locaux uniquement : autoriser HTTP vers 127.0.0.1";

// The singular is used only for exactly one, so count_text(0, "paquet", "paquets") gives "0
// paquets" and count_text(1, ...) gives "1 paquet".
std::string count_text(std::size_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

std::string faults_text(std::size_t count) { return count_text(count, "erreur", "erreurs"); }

// A write that fails on standard output surfaces at the flush, and the flush's error is kept under
// this context.
Result<void> flush_output(Console& console) {
  if (Result<void> flushed = console.flush(); !flushed) {
    return std::move(flushed.error()).context("Ecriture sur la sortie standard impossible");
  }
  return ok();
}

Result<void> run_build(const BuildArgs& args, const PackCommandServices& services) {
  // The console also serves as the progress sink, so progress lines and the final report come out
  // on the same standard output.
  const PackServices pack{services.files, services.reader, services.random, services.interrupt, services.console};
  // Without --output the manifest goes beside the pack file: "packs/kvr.toml" gives
  // "packs/manifest.json". A bare "kvr.toml" has an empty parent, so the result is "manifest.json"
  // relative to the current folder.
  const std::filesystem::path output = args.output ? *args.output : args.pack_file.parent_path() / "manifest.json";
  Result<Checked<Manifest>> built = build_pack(pack, args.pack_file, output, args.allow_local_http);
  // An outer error, such as a read, a write or a stop, is passed up unchanged. Faults arrive
  // instead as the Checked error inside a successful Result.
  if (!built) return built.error();
  if (!*built) {
    const std::string file = safe_path_text(args.pack_file);
    for (const PackFault& fault : built->error()) {
      services.console.write(file + (fault.line == 0 ? "" : ":" + std::to_string(fault.line)) + ": " + fault.text +
                             "\n");
    }
    return Error("Pack invalide : " + faults_text(built->error().size()) + ", aucun manifeste ecrit");
  }
  std::size_t files = 0;
  for (const Package& package : (*built)->packages) files += package.files.size();
  // Only the first 12 characters of the revision are shown; substr returns the whole string when
  // it is shorter.
  services.console.write("Manifeste ecrit : " + safe_path_text(output) + "\n" +
                         count_text((*built)->packages.size(), "paquet", "paquets") + ", " +
                         count_text(files, "fichier", "fichiers") + ", revision " + (*built)->revision.substr(0, 12) +
                         "\n");
  return ok();
}

Result<void> run_verify(const VerifyArgs& args, const PackCommandServices& services) {
  const PackServices pack{services.files, services.reader, services.random, services.interrupt, services.console};
  // An error from verify_pack stops the run. Faults in the report are printed first, and they
  // become the error only after the summary, so the summary is always shown.
  Result<VerifyReport> report = verify_pack(pack, args.manifest_url, args.allow_local_http, services.tls_check);
  if (!report) return report.error();
  for (const PackFault& fault : report->faults) services.console.write("Defaut : " + fault.text + "\n");
  services.console.write("Verifie : " + count_text(report->packages, "paquet", "paquets") + ", " +
                         count_text(report->files, "fichier", "fichiers") + ", " +
                         count_text(static_cast<std::size_t>(report->bytes), "octet", "octets") + "\n");
  if (!report->faults.empty()) return Error("Pack publie en defaut : " + faults_text(report->faults.size()));
  return ok();
}

}  // namespace

// The build values are read into strings and converted with path_from_argument only after a
// successful parse, so a rejected line never creates a path.
std::variant<PackArgs, PackParserExit> parse_pack_args(const std::vector<std::string>& arguments) {
  CLI::App app{"Outil de l'operateur du serveur : fabrique le manifeste d'un pack et verifie un pack publie.",
               "kvr-pack"};
  app.set_version_flag("--version", "kvr-pack " + std::string(kVersion));
  // With Windows-style options off, an argument such as "/tmp/pack.toml" is taken as a positional
  // value, not as an option.
  app.allow_windows_style_options(false);
  // Exactly one subcommand is required; none or two is a ParseError, giving exit code 2.
  app.require_subcommand(1);

  BuildArgs build;
  std::string pack_file;
  std::optional<std::string> output;
  CLI::App* build_command = app.add_subcommand("build", "Fabrique le manifeste d'un fichier de pack");
  build_command->add_option("PACK_FILE", pack_file, "Fichier de pack (TOML)")->required();
  build_command->add_option("--output", output, "Manifeste a ecrire (par defaut manifest.json a cote du pack)")
      ->type_name("FILE");
  build_command->add_flag("--allow-local-http", build.allow_local_http, kLocalHttpHelp);

  VerifyArgs verify;
  CLI::App* verify_command = app.add_subcommand("verify", "Verifie un pack publie comme chaque joueur le recevra");
  verify_command->add_option("MANIFEST_URL", verify.manifest_url, "URL du manifeste publie")
      ->required()
      ->check([](const std::string& value) { return is_valid_utf8(value) ? std::string() : "not valid UTF-8"; });
  verify_command->add_flag("--allow-local-http", verify.allow_local_http, kLocalHttpHelp);
  for (CLI::App* command : {build_command, verify_command}) {
    // With the Throw policy, an option or flag given twice is rejected instead of the last value
    // winning.
    for (CLI::Option* option : command->get_options()) option->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  }

  // CLI11 skips argv[0], so the program name is put in front. The c_str pointers stay valid
  // because `arguments` outlives the parse.
  std::vector<const char*> argv{"kvr-pack"};
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::CallForHelp&) {
    return PackParserExit{0, app.help(), false};
  } catch (const CLI::CallForVersion& version) {
    return PackParserExit{0, std::string(version.what()) + "\n", false};
  } catch (const CLI::ParseError& error) {
    // This catch must come after the two above: in CLI11, CallForHelp and CallForVersion derive
    // from ParseError and would otherwise be reported as rejections.
    return PackParserExit{2, std::string(error.what()) + kUsage, true};
  }
  // require_subcommand(1) guarantees that verify was parsed when build was not.
  if (build_command->parsed()) {
    build.pack_file = path_from_argument(pack_file);
    if (output) build.output = path_from_argument(*output);
    return PackArgs(std::move(build));
  }
  return PackArgs(std::move(verify));
}

int run_pack_command(const std::vector<std::string>& arguments, const PackCommandServices& services) {
  Console& console = services.console;
  std::variant<PackArgs, PackParserExit> parsed = parse_pack_args(arguments);
  if (const PackParserExit* exit = std::get_if<PackParserExit>(&parsed)) {
    // A rejection goes straight to standard error with no flush of standard output.
    if (exit->to_stderr) {
      console.write_error(exit->text);
      return exit->exit_code;
    }
    console.write(exit->text);
    // Help or version text that fails to reach standard output changes exit code 0 into 1.
    if (Result<void> shown = flush_output(console); !shown) {
      console.write_error("\nERREUR : " + shown.error().to_string() + "\n");
      return 1;
    }
    return exit->exit_code;
  }
  const PackArgs& args = std::get<PackArgs>(parsed);
  Result<void> outcome = std::holds_alternative<BuildArgs>(args) ? run_build(std::get<BuildArgs>(args), services)
                                                                 : run_verify(std::get<VerifyArgs>(args), services);
  // A stop cuts the run short wherever it was: what it was doing when it stopped says nothing more.
  if (!outcome && services.interrupt.requested()) outcome = Error("Arret demande : aucun manifeste ecrit");
  // The flush happens only after a success, so an earlier error is not replaced by a flush error.
  if (outcome) outcome = flush_output(console);
  if (!outcome) console.write_error("\nERREUR : " + outcome.error().to_string() + "\n");
  return outcome ? 0 : 1;
}

}  // namespace kvr
