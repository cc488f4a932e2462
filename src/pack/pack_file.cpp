/*
 * Reads the pack file's TOML with toml++ and checks it against a strict schema, collecting every
 * fault instead of stopping at the first one. A syntax error is reported alone. Otherwise a
 * SchemaReader walks the root, each [[package]] table and each rule inside it, adding faults with
 * their lines to one shared list. The values move into the PackFile only when that list stays
 * empty. At the end the faults are sorted by line, so they follow the file from the top.
 */
#include "pack/pack_file.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

// The library reports errors as values in this mode (TOML_EXCEPTIONS is 0 for this target): no exception of its own
// reaches our code.
#include <toml++/toml.h>

#include "common/safe_text.h"

namespace kvr {
namespace {

// toml++ counts lines from 1, which leaves 0 free to mean "no line".
std::size_t line_of(const toml::node& node) { return node.source().begin.line; }
std::size_t line_of(const toml::key& key) { return key.source().begin.line; }

// What a value of the wrong type is, in the operator's words.
std::string_view type_name(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::string:
      return "chaine";
    case toml::node_type::integer:
    case toml::node_type::floating_point:
      return "nombre";
    case toml::node_type::boolean:
      return "booleen";
    case toml::node_type::array:
      return "tableau";
    case toml::node_type::table:
      return "table";
    default:
      // Every other node type reaching here is one of TOML's date and time values.
      return "date";
  }
}

// Collects the faults of one document, each with its line.
class SchemaReader {
 public:
  std::vector<PackFault>& faults() { return faults_; }

  void fault(std::size_t line, std::string text) { faults_.push_back({line, std::move(text)}); }

  // Every key of `table` that is not among `known`.
  void refuse_unknown(const toml::table& table, std::initializer_list<std::string_view> known, std::string_view where) {
    for (auto&& [key, value] : table) {
      // Keys are compared exactly, so "mdoe" or "Mode" is reported as unknown, with `where` in
      // front, for example "paquet Mod : ".
      if (std::find(known.begin(), known.end(), key.str()) == known.end()) {
        fault(line_of(key), std::string(where) + "cle inconnue : " + safe_text(key.str()));
      }
    }
  }

  // The string under `key`, or none after a fault (missing when `required`, or of another type). `line` receives the
  // value's line.
  std::optional<std::string> text(const toml::table& table, std::string_view key, bool required, std::size_t table_line,
                                  std::string_view where, std::size_t* line = nullptr) {
    const toml::node* node = table.get(key);
    if (node == nullptr) {
      // A missing key has no line of its own, so it is reported at table_line, the table's header;
      // the root passes 0.
      if (required) fault(table_line, std::string(where) + "cle manquante : " + std::string(key));
      return std::nullopt;
    }
    // `line` is set before the type check, so a caller's line field points at the value even when
    // the value has the wrong type.
    if (line != nullptr) *line = line_of(*node);
    if (const toml::value<std::string>* value = node->as_string()) return value->get();
    fault(line_of(*node), std::string(where) + "type invalide pour " + std::string(key) + " : chaine attendue, " +
                              std::string(type_name(*node)) + " trouve");
    return std::nullopt;
  }

  std::optional<PackRule> rule(const toml::node& node, std::string_view where) {
    const toml::table* table = node.as_table();
    if (table == nullptr) {
      fault(line_of(node), std::string(where) + "regle invalide : table { from = ..., to = ... } attendue, " +
                               std::string(type_name(node)) + " trouve");
      return std::nullopt;
    }
    const std::size_t line = line_of(node);
    refuse_unknown(*table, {"from", "to", "mode"}, where);
    PackRule rule;
    rule.line = line;
    std::optional<std::string> from = text(*table, "from", true, line, where);
    std::optional<std::string> to = text(*table, "to", true, line, where);
    std::size_t mode_line = line;
    std::optional<std::string> mode = text(*table, "mode", false, line, where, &mode_line);
    bool good = from && to;
    // The comparison is exact, so "Seed" is not accepted and reaches the "mode inconnu" fault. A
    // missing mode keeps kReplace.
    if (mode && *mode == "seed") {
      rule.mode = Mode::kSeed;
    } else if (mode && *mode != "replace") {
      fault(mode_line, std::string(where) + "mode inconnu : " + safe_text(*mode) + " (replace ou seed)");
      good = false;
    } else if (!mode && table->contains("mode")) {
      good = false;
    }
    if (!good) return std::nullopt;
    rule.from = std::move(*from);
    rule.to = std::move(*to);
    return rule;
  }

  std::optional<PackPackage> package(const toml::node& node) {
    const toml::table* table = node.as_table();
    if (table == nullptr) {
      fault(line_of(node),
            "type invalide pour package : [[package]] attendu, " + std::string(type_name(node)) + " trouve");
      return std::nullopt;
    }
    PackPackage package;
    package.line = line_of(node);
    // The header's line is the table's; faults inside it name the package once its id is known.
    std::string where = "paquet : ";
    // The id is read before unknown keys are checked, so those faults can name the package;
    // without an id the prefix stays "paquet : ".
    std::optional<std::string> id = text(*table, "id", true, package.line, where);
    if (id) where = "paquet " + safe_text(*id) + " : ";
    refuse_unknown(*table, {"id", "version", "url", "archive", "files"}, where);
    std::optional<std::string> version = text(*table, "version", true, package.line, where);
    std::optional<std::string> url = text(*table, "url", true, package.line, where, &package.url_line);
    std::optional<std::string> archive = text(*table, "archive", false, package.line, where, &package.archive_line);
    // archive is optional: if it is absent the package is still good, but if it is present with
    // the wrong type the package fails.
    bool good = id && version && url && (archive || !table->contains("archive"));

    const toml::node* files = table->get("files");
    if (files == nullptr) {
      fault(package.line, where + "cle manquante : files");
      good = false;
    } else if (const toml::array* rules = files->as_array()) {
      // Each rule is checked even after one fails, so every rule's faults are reported. A failed
      // rule is left out and the package is marked bad.
      for (const toml::node& element : *rules) {
        std::optional<PackRule> rule = this->rule(element, where);
        if (rule) {
          package.files.push_back(std::move(*rule));
        } else {
          good = false;
        }
      }
    } else {
      fault(line_of(*files), where + "type invalide pour files : tableau de regles attendu, " +
                                 std::string(type_name(*files)) + " trouve");
      good = false;
    }
    // Nothing is moved before this check, because any of the optionals may be empty when `good` is
    // false.
    if (!good) return std::nullopt;
    package.id = std::move(*id);
    package.version = std::move(*version);
    package.url = std::move(*url);
    package.archive = std::move(archive);
    return package;
  }

 private:
  std::vector<PackFault> faults_;
};

}  // namespace

Checked<PackFile> parse_pack_file(std::string_view text) {
  toml::parse_result parsed = toml::parse(text);
  // Only the first syntax error is known, so it is the single fault, placed at the line where the
  // error starts.
  if (!parsed) {
    const toml::parse_error& error = parsed.error();
    return std::unexpected(
        std::vector<PackFault>{{error.source().begin.line, "TOML invalide : " + safe_text(error.description())}});
  }
  const toml::table& root = parsed.table();

  SchemaReader reader;
  // The root's `where` is empty, so root faults read as "cle inconnue : servre" with no prefix.
  reader.refuse_unknown(root, {"manifest_url", "server", "game_version", "package"}, "");
  PackFile pack;
  std::optional<std::string> manifest_url = reader.text(root, "manifest_url", true, 0, "", &pack.manifest_url_line);
  std::optional<std::string> server = reader.text(root, "server", true, 0, "");
  std::optional<std::string> game_version = reader.text(root, "game_version", true, 0, "");
  const toml::node* packages = root.get("package");
  if (packages == nullptr) {
    reader.fault(0, "cle manquante : package (aucun [[package]])");
  } else if (const toml::array* list = packages->as_array()) {
    for (const toml::node& element : *list) {
      // A package that fails is dropped, but its faults are already in the list, so the pack as a
      // whole fails as well.
      if (std::optional<PackPackage> package = reader.package(element)) pack.packages.push_back(std::move(*package));
    }
  } else {
    reader.fault(line_of(*packages),
                 "type invalide pour package : [[package]] attendu, " + std::string(type_name(*packages)) + " trouve");
  }

  std::vector<PackFault>& faults = reader.faults();
  if (!faults.empty()) {
    // The document's tables are ordered by key; the operator reads the file from the top.
    std::stable_sort(faults.begin(), faults.end(),
                     [](const PackFault& a, const PackFault& b) { return a.line < b.line; });
    return std::unexpected(std::move(faults));
  }
  // All three optionals are engaged here, since a missing or mistyped one would have added a fault
  // and returned above.
  pack.manifest_url = std::move(*manifest_url);
  pack.server = std::move(*server);
  pack.game_version = std::move(*game_version);
  return pack;
}

}  // namespace kvr
