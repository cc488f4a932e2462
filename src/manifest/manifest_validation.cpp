#include "manifest/manifest_validation.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/safe_text.h"
#include "common/unicode.h"
#include "common/utf8.h"
#include "manifest/game_layout.h"
#include "manifest/path_rules.h"
#include "platform/text.h"

namespace kvr {
namespace {

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Non-empty text of whole characters, none of them a control character. Checked on code points: the C1 controls are
// two bytes in UTF-8, and a byte test would also misjudge the continuation bytes of other characters.
bool is_display_text(std::string_view text) {
  if (text.empty()) return false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto decoded = decode_utf8(text, pos);
    if (!decoded || is_control_character(decoded->code_point)) return false;
    pos += decoded->length;
  }
  return true;
}

bool is_id_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

bool is_package_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxPackageIdBytes) return false;
  for (const char c : id) {
    if (!is_id_char(c)) return false;
  }
  return true;
}

// A target as the folder tree sees it: its normalized components joined by "/", lower-cased as the duplicate check
// lower-cases, so that two spellings of one place give one key.
struct TreePlace {
  std::string key;
  const FileSpec* file;
  std::size_t package;
  std::size_t index;  // of the file in its package
};

std::string tree_key(const std::filesystem::path& normalized) {
  std::string text = display_path(normalized);
  std::replace(text.begin(), text.end(), '\\', '/');
  return to_lower(text);
}

// What the checks accumulate over all packages.
struct Totals {
  std::unordered_set<std::string> ids;           // lower-cased
  std::unordered_set<std::string> destinations;  // lower-cased targets as written, not normalized
  std::uint64_t bytes = 0;
  bool overflowed = false;        // the total passed 64 bits; it is no longer added to
  std::vector<TreePlace> places;  // every target, in manifest order
};

// Where each fault goes: the list of every fault, in check order.
class Faults {
 public:
  explicit Faults(std::vector<ManifestFault>& list) : list_(list) {}
  void add(Error error, std::optional<std::size_t> package = std::nullopt,
           std::optional<std::size_t> file = std::nullopt) {
    list_.push_back(ManifestFault{std::move(error), package, file});
  }

 private:
  std::vector<ManifestFault>& list_;
};

// A file whose name is also a folder of another target cannot be installed: whichever comes first makes the other
// impossible to put in place, halfway through a commit. Keys in byte order put every key that starts with a folder's
// key right after that folder key's position, so one binary search per target finds a file inside it.
void check_no_file_holds_another(const std::vector<TreePlace>& places, Faults& faults) {
  std::vector<std::string_view> sorted;
  sorted.reserve(places.size());
  for (const TreePlace& place : places) sorted.push_back(place.key);
  std::sort(sorted.begin(), sorted.end());
  for (const TreePlace& place : places) {
    const std::string folder = place.key + '/';
    const auto next = std::lower_bound(sorted.begin(), sorted.end(), std::string_view(folder));
    if (next != sorted.end() && next->starts_with(folder)) {
      faults.add(Error("Destination en conflit avec un dossier : " + safe_text(place.file->target)), place.package,
                 place.index);
    }
  }
}

// Every check of one file, each fault reported; a target that passes its own rule takes part in the pack's totals
// even when another check of its file fails, so that one fault does not hide behind another.
void validate_file(const FileSpec& file, std::size_t package, std::size_t index, Totals& totals, Faults& faults) {
  if (Result<std::filesystem::path> entry = check_relative_path(file.entry); !entry) {
    faults.add(std::move(entry).error(), package, index);
  }
  Result<std::filesystem::path> target = check_destination(file.target);
  if (!target) faults.add(std::move(target).error(), package, index);
  if (!is_hex_digest(file.sha256)) faults.add(Error("SHA256 invalide"), package, index);
  if (file.size > kMaxFileBytes)
    faults.add(Error("Fichier trop volumineux : " + safe_text(file.target)), package, index);
  if (!target) return;
  if (!totals.destinations.insert(to_lower(file.target)).second) {
    faults.add(Error("Destination dupliquee : " + safe_text(file.target)), package, index);
    return;
  }
  if (!totals.overflowed && file.size > UINT64_MAX - totals.bytes) {
    totals.overflowed = true;
    faults.add(Error("Taille totale invalide"), package, index);
  }
  if (!totals.overflowed) totals.bytes += file.size;
  totals.places.push_back({tree_key(*target), &file, package, index});
}

void validate_package(const Package& package, std::size_t index, Totals& totals, Faults& faults) {
  if (!is_package_id(package.id)) faults.add(Error("Identifiant de paquet invalide"), index);
  if (!totals.ids.insert(to_lower(package.id)).second) {
    faults.add(Error("Paquet duplique : " + safe_text(package.id)), index);
  }
  if (!is_display_text(package.version)) faults.add(Error("Version de paquet invalide"), index);
  if (!is_hex_digest(package.sha256)) faults.add(Error("SHA256 invalide"), index);
  if (package.bytes == 0 || package.bytes > kMaxArchiveBytes) {
    faults.add(Error("Archive trop volumineuse : " + safe_text(package.id)), index);
  }
  if (package.files.empty()) faults.add(Error("Paquet vide : " + safe_text(package.id)), index);
  for (std::size_t file = 0; file < package.files.size(); ++file) {
    validate_file(package.files[file], index, file, totals, faults);
  }
}

}  // namespace

bool is_hex_digest(std::string_view text) {
  if (text.size() != 64) return false;
  for (const char c : text) {
    if (!is_hex_digit(c)) return false;
  }
  return true;
}

std::vector<ManifestFault> find_manifest_faults(const Manifest& manifest) {
  std::vector<ManifestFault> list;
  Faults faults(list);
  if (manifest.schema_version != 1) {
    faults.add(Error("Version de manifeste non prise en charge : " + std::to_string(manifest.schema_version)));
  }
  if (!is_hex_digest(manifest.revision)) faults.add(Error("SHA256 invalide"));
  if (!is_display_text(manifest.server)) faults.add(Error("Nom du serveur invalide"));
  if (!is_display_text(manifest.game_version)) faults.add(Error("Version du jeu invalide"));
  if (manifest.packages.empty() || manifest.packages.size() > kMaxPackages) {
    faults.add(Error("Nombre de paquets invalide"));
  }

  Totals totals;
  for (std::size_t package = 0; package < manifest.packages.size(); ++package) {
    validate_package(manifest.packages[package], package, totals, faults);
  }

  // The pack's size is judged after every file, so that a broken file is reported as itself first rather than
  // hidden behind the totals.
  if (totals.destinations.size() > kMaxFiles || totals.bytes > kMaxTotalFileBytes) {
    faults.add(Error("Distribution trop volumineuse"));
  }
  for (const std::string_view loader : kLoaderFiles) {
    if (!totals.destinations.contains(std::string(loader))) {
      faults.add(Error("Chargeur BepInEx absent du manifeste"));
      break;
    }
  }
  check_no_file_holds_another(totals.places, faults);
  return list;
}

Result<void> validate_manifest(const Manifest& manifest) {
  std::vector<ManifestFault> faults = find_manifest_faults(manifest);
  if (!faults.empty()) return std::move(faults.front().error);
  return ok();
}

}  // namespace kvr
