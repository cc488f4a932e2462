// The content checks a manifest must pass before any other part of the tool looks at it. A Manifest that passed
// validate_manifest holds 1 to kMaxPackages packages, each with at least one file; package ids and file targets are
// pairwise different after Unicode lower-casing (targets across all packages), and no target lies below another;
// at most kMaxFiles files and kMaxTotalFileBytes bytes in all; every digest is 64 hexadecimal characters of either
// case; every entry passes check_relative_path and every target check_destination; the loader files are among the
// targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "manifest/manifest.h"

namespace kvr {

inline constexpr std::size_t kMaxPackages = 128;
inline constexpr std::size_t kMaxPackageIdBytes = 128;
inline constexpr std::uint64_t kMaxArchiveBytes = std::uint64_t{1} << 30;  // 1 GiB
inline constexpr std::uint64_t kMaxFileBytes = std::uint64_t{1} << 31;     // 2 GiB
inline constexpr std::size_t kMaxFiles = 5000;
inline constexpr std::uint64_t kMaxTotalFileBytes = std::uint64_t{1} << 33;  // 8 GiB

// Runs the checks in a fixed order and returns the error of the first that fails; the manifest is not changed.
// Messages (texts quoted exactly as the manifest wrote them):
//   "Version de manifeste non prise en charge : " + schema_version, "SHA256 invalide" (revision, package or file
//   digest), "Nom du serveur invalide", "Version du jeu invalide", "Nombre de paquets invalide",
//   "Identifiant de paquet invalide", "Paquet duplique : " + id, "Version de paquet invalide",
//   "Archive trop volumineuse : " + id, "Paquet vide : " + id, the error of check_relative_path (entry) or
//   check_destination (target) unchanged, "Fichier trop volumineux : " + target, "Destination dupliquee : " + target,
//   "Taille totale invalide", "Distribution trop volumineuse" (file count or total size, checked only after every
//   file passed), "Chargeur BepInEx absent du manifeste", and last "Destination en conflit avec un dossier : " +
//   target, for the first target in manifest order whose normalized, lower-cased form followed by "/" begins another
//   target's (a file where another file needs a folder).
// `server`, `game_version` and each package `version` must be non-empty and hold no control character
// (U+0000-U+001F, U+007F-U+009F) and no ill-formed UTF-8.
Result<void> validate_manifest(const Manifest& manifest);

// One failed check of find_manifest_faults, with the package and the file it concerns where it concerns one.
struct ManifestFault {
  Error error;
  std::optional<std::size_t> package;  // index in Manifest::packages
  std::optional<std::size_t> file;     // index in that package's files
};

// Every failed check of validate_manifest, in the order validate_manifest runs them, so that the first is the error
// validate_manifest returns. A file goes on being checked after one of its checks failed, and its target, once it
// passes check_destination, takes part in the duplicate, total and folder checks; the size total stops at its first
// overflow. Empty for a valid manifest. For a publisher who must see every fault at once, not only the first.
std::vector<ManifestFault> find_manifest_faults(const Manifest& manifest);

// True for a digest text: exactly 64 characters from 0-9, a-f and A-F.
bool is_hex_digest(std::string_view text);

}  // namespace kvr
