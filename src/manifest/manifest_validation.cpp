#include "manifest/manifest_validation.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/safe_text.h"
#include "common/unicode.h"
#include "common/utf8.h"
#include "manifest/path_rules.h"
#include "platform/text.h"

namespace kvr {
namespace {

constexpr std::string_view kLoaderFiles[] = {"winhttp.dll", "bepinex/core/bepinex.preloader.dll"};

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
  std::vector<TreePlace> places;  // every target, in manifest order
};

// A file whose name is also a folder of another target cannot be installed: whichever comes first makes the other
// impossible to put in place, halfway through a commit. Keys in byte order put every key that starts with a folder's
// key right after that folder key's position, so one binary search per target finds a file inside it.
Result<void> check_no_file_holds_another(const std::vector<TreePlace>& places) {
  std::vector<std::string_view> sorted;
  sorted.reserve(places.size());
  for (const TreePlace& place : places) sorted.push_back(place.key);
  std::sort(sorted.begin(), sorted.end());
  for (const TreePlace& place : places) {
    const std::string folder = place.key + '/';
    const auto next = std::lower_bound(sorted.begin(), sorted.end(), std::string_view(folder));
    if (next != sorted.end() && next->starts_with(folder)) {
      return Error("Destination en conflit avec un dossier : " + safe_text(place.file->target));
    }
  }
  return ok();
}

Result<void> validate_file(const FileSpec& file, Totals& totals) {
  if (Result<std::filesystem::path> entry = check_relative_path(file.entry); !entry) return std::move(entry).error();
  Result<std::filesystem::path> target = check_destination(file.target);
  if (!target) return std::move(target).error();
  if (!is_hex_digest(file.sha256)) return Error("SHA256 invalide");
  if (file.size > kMaxFileBytes) return Error("Fichier trop volumineux : " + safe_text(file.target));
  if (!totals.destinations.insert(to_lower(file.target)).second) {
    return Error("Destination dupliquee : " + safe_text(file.target));
  }
  if (file.size > UINT64_MAX - totals.bytes) return Error("Taille totale invalide");
  totals.bytes += file.size;
  totals.places.push_back({tree_key(*target), &file});
  return ok();
}

Result<void> validate_package(const Package& package, Totals& totals) {
  if (!is_package_id(package.id)) return Error("Identifiant de paquet invalide");
  if (!totals.ids.insert(to_lower(package.id)).second) return Error("Paquet duplique : " + safe_text(package.id));
  if (!is_display_text(package.version)) return Error("Version de paquet invalide");
  if (!is_hex_digest(package.sha256)) return Error("SHA256 invalide");
  if (package.bytes == 0 || package.bytes > kMaxArchiveBytes)
    return Error("Archive trop volumineuse : " + safe_text(package.id));
  if (package.files.empty()) return Error("Paquet vide : " + safe_text(package.id));
  for (const FileSpec& file : package.files) {
    if (Result<void> valid = validate_file(file, totals); !valid) return valid;
  }
  return ok();
}

}  // namespace

bool is_hex_digest(std::string_view text) {
  if (text.size() != 64) return false;
  for (const char c : text) {
    if (!is_hex_digit(c)) return false;
  }
  return true;
}

Result<void> validate_manifest(const Manifest& manifest) {
  if (manifest.schema_version != 1) {
    return Error("Version de manifeste non prise en charge : " + std::to_string(manifest.schema_version));
  }
  if (!is_hex_digest(manifest.revision)) return Error("SHA256 invalide");
  if (!is_display_text(manifest.server)) return Error("Nom du serveur invalide");
  if (!is_display_text(manifest.game_version)) return Error("Version du jeu invalide");
  if (manifest.packages.empty() || manifest.packages.size() > kMaxPackages) {
    return Error("Nombre de paquets invalide");
  }

  Totals totals;
  for (const Package& package : manifest.packages) {
    if (Result<void> valid = validate_package(package, totals); !valid) return valid;
  }

  // The pack's size is judged only once every file is known to be well-formed, so that a broken file is reported
  // as itself rather than hidden behind the totals.
  if (totals.destinations.size() > kMaxFiles || totals.bytes > kMaxTotalFileBytes) {
    return Error("Distribution trop volumineuse");
  }
  for (const std::string_view loader : kLoaderFiles) {
    if (!totals.destinations.contains(std::string(loader))) return Error("Chargeur BepInEx absent du manifeste");
  }
  return check_no_file_holds_another(totals.places);
}

}  // namespace kvr
