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

// Where an option's value goes, which also sets its shape: a flag takes no value; a path takes any bytes the system
// gives; a text must be UTF-8.
using OptionField = std::variant<bool Args::*, std::optional<std::filesystem::path> Args::*, std::string Args::*>;

struct OptionRow {
  std::string_view name;
  std::string_view value_name;  // empty for a flag
  std::string_view help;        // empty: the help line shows none
  OptionField field;
};

// Every option, in the order the help lists them.
constexpr OptionRow kOptions[] = {
    {"--game-dir", "GAME_DIR", "Dossier contenant valheim.exe (sinon detection Steam)", &Args::game_dir},
    {"--check", "", "Verifier uniquement, sans modifier le jeu", &Args::check},
    {"--yes", "", "Installer sans demander confirmation", &Args::yes},
    {"--manifest-url", "MANIFEST_URL", "", &Args::manifest_url},
    {"--cache-dir", "CACHE_DIR", "Dossier du cache de telechargement", &Args::cache_dir},
    {"--allow-local-http", "", "Tests locaux uniquement : autoriser HTTP vers 127.0.0.1", &Args::allow_local_http},
};

bool is_flag(const OptionRow& row) { return std::holds_alternative<bool Args::*>(row.field); }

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
    for (const OptionRow& row : kOptions) {
      if (!argument.starts_with(row.name)) continue;
      const std::string_view rest = argument.substr(row.name.size());
      const std::string name(row.name);
      if (is_flag(row)) {
        if (rest.starts_with('=')) return rejection(name + ": this flag takes no value");
        continue;
      }
      if (rest == "=") return rejection(name + ": the value is empty");
      if (!rest.empty() || i + 1 >= arguments.size()) continue;
      const std::string_view value = arguments[i + 1];
      if (value.empty()) return rejection(name + ": the value is empty");
      if (value.size() > 1 && value.front() == '-') return rejection(name + ": 1 required value missing");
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
  // A path's value as typed, turned into a path once parsing succeeded.
  std::optional<std::string> path_texts[std::size(kOptions)];

  CLI::App app{"Installe et met a jour les mods de KVR Stormhald depuis le manifeste du serveur.", "kvr-mod-manager"};
  app.set_version_flag("--version", "kvr-mod-manager " + std::string(kVersion));
  // CLI11 turns "/yes" and "/game-dir:X" into options on Windows; here they are unknown arguments, as elsewhere.
  app.allow_windows_style_options(false);
  for (std::size_t i = 0; i < std::size(kOptions); ++i) {
    const OptionRow& row = kOptions[i];
    const std::string name(row.name);
    const std::string help(row.help);
    CLI::Option* option = nullptr;
    if (const auto flag = std::get_if<bool Args::*>(&row.field)) {
      option = app.add_flag(name, args.**flag, help);
    } else if (const auto text = std::get_if<std::string Args::*>(&row.field)) {
      option = app.add_option(name, args.**text, help)->check([](const std::string& value) {
        return is_valid_utf8(value) ? std::string() : "not valid UTF-8";
      });
    } else {
      option = app.add_option(name, path_texts[i], help);
    }
    if (!is_flag(row)) option->type_name(std::string(row.value_name));
    option->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  }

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

  for (std::size_t i = 0; i < std::size(kOptions); ++i) {
    const auto path = std::get_if<std::optional<std::filesystem::path> Args::*>(&kOptions[i].field);
    if (path && path_texts[i]) args.** path = path_from_argument(*path_texts[i]);
  }
  return args;
}

}  // namespace kvr
