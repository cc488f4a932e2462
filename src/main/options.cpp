#include "main/options.h"

// CLI11 2.1 uses std::optional without including it.
#include <optional>
#include <span>
#include <string_view>

#include <CLI/CLI.hpp>

#include "common/build_config.h"
#include "common/utf8.h"
#include "platform/text.h"

namespace kvr {
namespace {

constexpr std::string_view kFlags[] = {"--check", "--yes", "--allow-local-http"};
constexpr std::string_view kValueOptions[] = {"--game-dir", "--manifest-url", "--cache-dir"};

ParserExit rejection(std::string_view message) {
  std::string text(message);
  text += "\nUsage: kvr-mod-manager [OPTIONS]\nRun with --help for more information.\n";
  return ParserExit{2, std::move(text), true};
}

// Rules that CLI11 does not enforce by itself: it accepts "--check=true", takes "--game-dir --check" as a folder
// named "--check", and reads "--cache-dir= --check" as "--cache-dir --check". A value that starts with '-' must be
// attached with '=' instead, and an empty value, attached or not, is a missing value: no option has a use for one.
std::optional<ParserExit> check_option_shapes(std::span<const std::string> arguments) {
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    if (argument == "--") break;
    for (std::string_view flag : kFlags) {
      if (argument.starts_with(flag) && argument.size() > flag.size() && argument[flag.size()] == '=') {
        return rejection(std::string(flag) + ": this flag takes no value");
      }
    }
    for (std::string_view option : kValueOptions) {
      if (!argument.starts_with(option)) continue;
      const std::string_view rest = argument.substr(option.size());
      if (rest == "=") return rejection(std::string(option) + ": the value is empty");
      if (!rest.empty() || i + 1 >= arguments.size()) continue;
      const std::string_view value = arguments[i + 1];
      if (value.empty()) return rejection(std::string(option) + ": the value is empty");
      if (value.size() > 1 && value.front() == '-') {
        return rejection(std::string(option) + ": 1 required value missing");
      }
      ++i;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string default_manifest_url() { return "https://" + std::string(kServerHost) + "/client/manifest.json"; }

std::variant<Args, ParserExit> parse_args(const std::vector<std::string>& arguments) {
  if (std::optional<ParserExit> exit = check_option_shapes(arguments)) return *exit;

  Args args;
  args.manifest_url = default_manifest_url();
  std::optional<std::string> game_dir;
  std::optional<std::string> cache_dir;

  CLI::App app{"Installe et met a jour les mods de KVR Stormhald depuis le manifeste du serveur.", "kvr-mod-manager"};
  app.set_version_flag("--version", "kvr-mod-manager " + std::string(kVersion));
  // CLI11 turns "/yes" and "/game-dir:X" into options on Windows; here they are unknown arguments, as elsewhere.
  app.allow_windows_style_options(false);
  const auto once = CLI::MultiOptionPolicy::Throw;
  app.add_option("--game-dir", game_dir, "Dossier contenant valheim.exe (sinon detection Steam)")
      ->type_name("GAME_DIR")
      ->multi_option_policy(once);
  app.add_flag("--check", args.check, "Verifier uniquement, sans modifier le jeu")->multi_option_policy(once);
  app.add_flag("--yes", args.yes, "Installer sans demander confirmation")->multi_option_policy(once);
  app.add_option("--manifest-url", args.manifest_url)
      ->type_name("MANIFEST_URL")
      ->multi_option_policy(once)
      ->check([](const std::string& value) { return is_valid_utf8(value) ? std::string() : "not valid UTF-8"; });
  app.add_option("--cache-dir", cache_dir, "Dossier du cache de telechargement")
      ->type_name("CACHE_DIR")
      ->multi_option_policy(once);
  app.add_flag("--allow-local-http", args.allow_local_http, "Tests locaux uniquement : autoriser HTTP vers 127.0.0.1")
      ->multi_option_policy(once);

  // CLI11 reads argv-style arrays: the program name first.
  std::vector<const char*> argv{"kvr-mod-manager"};
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::CallForHelp&) {
    return ParserExit{0, app.help(), false};
  } catch (const CLI::CallForVersion& version) {
    return ParserExit{0, std::string(version.what()) + "\n", false};
  } catch (const CLI::ParseError& error) {
    return rejection(error.what());
  }

  if (game_dir) args.game_dir = path_from_argument(*game_dir);
  if (cache_dir) args.cache_dir = path_from_argument(*cache_dir);
  return args;
}

}  // namespace kvr
