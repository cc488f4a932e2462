// The operator's pack file: a TOML document that names the manifest's place, the server and, per package, its
// archive and the rules that pick the files to install from it. Read strictly: a TOML syntax error, a key that is not
// one of the keys below, a value of the wrong type or a missing key is a fault, each reported with its line.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/manifest.h"

namespace kvr {

// One fault of the operator's: the line of the pack file it concerns (0 when it concerns no line) and what is wrong.
struct PackFault {
  std::size_t line = 0;
  std::string text;

  bool operator==(const PackFault&) const = default;
};

// A value or every fault that prevented it.
template <typename T>
using Checked = std::expected<T, std::vector<PackFault>>;

// Which entries of an archive go where. `from` is a folder of the archive ("" for its top, or a name ending in "/")
// or one entry; `to` a folder of the game folder ("" or ending in "/") or, for an entry, the file it becomes.
struct PackRule {
  std::string from;
  std::string to;
  Mode mode = Mode::kReplace;
  std::size_t line = 0;
};

struct PackPackage {
  std::string id;
  std::string version;
  std::string url;
  std::optional<std::string> archive;  // a local copy, as written: relative to the pack file's folder
  std::vector<PackRule> files;
  std::size_t line = 0;  // of its [[package]] header
  std::size_t url_line = 0;
  std::size_t archive_line = 0;
};

struct PackFile {
  std::string manifest_url;
  std::string server;
  std::string game_version;
  std::vector<PackPackage> packages;  // in the pack file's order
  std::size_t manifest_url_line = 0;
};

// Reads a pack file's text. Top-level keys: manifest_url, server, game_version (strings) and [[package]] tables with
// id, version, url (strings), archive (a string, optional) and files, an array of tables with from and to (strings)
// and mode ("replace", the default, or "seed", exactly). Faults: the TOML reader's first syntax error ("TOML invalide :
// " + its description); otherwise every "cle inconnue : ", "cle manquante : ", "type invalide pour " + key + ...,
// "mode inconnu : " + text, each with the line it concerns, in the order of the file.
Checked<PackFile> parse_pack_file(std::string_view text);

}  // namespace kvr
