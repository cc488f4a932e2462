// The server's manifest: the mod pack as records, read strictly from the bytes the server sent, and the compact text
// by which two package lists are compared. Reading checks only the form of the document; validate_manifest
// (manifest_validation.h) checks its content, and nothing else may use a Manifest before both have passed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace kvr {

// What the install does with a file: kReplace puts it in place whenever the file at its target differs or is
// missing; kSeed only when nothing exists at the target. Written in JSON as "replace" and "seed" exactly.
enum class Mode { kReplace, kSeed };

// The JSON name of `mode`: "replace" or "seed".
std::string_view mode_name(Mode mode);

// One file to take from a package's archive. Texts are the decoded JSON strings, kept exactly as the manifest wrote
// them (letter case included): messages quote them, and comparisons lower-case or normalize copies.
struct FileSpec {
  std::string entry;   // name of the entry in the ZIP archive
  std::string target;  // destination relative to the game folder, "/" separated
  std::string sha256;  // digest of the file's content, 64 hexadecimal characters of either case once validated
  std::uint64_t size = 0;
  Mode mode = Mode::kReplace;

  bool operator==(const FileSpec&) const = default;
};

// One ZIP archive of the pack and the files taken from it.
struct Package {
  std::string id;
  std::string version;
  std::string url;
  std::string sha256;  // digest of the whole archive
  std::uint64_t bytes = 0;
  std::vector<FileSpec> files;

  bool operator==(const Package&) const = default;
};

struct Manifest {
  std::uint32_t schema_version = 0;
  std::string revision;
  std::string server;
  std::string game_version;
  std::vector<Package> packages;  // in the order they are planned, downloaded and reported

  bool operator==(const Manifest&) const = default;
};

// Reads the manifest document. Each record is a JSON object (unknown members ignored, listed members required and
// not repeated) or an array of its member values in the order above; integers are unsigned and fit their field;
// `mode` is "replace" or "seed" exactly. On any fault: "Manifeste JSON invalide" over the JSON reader's description
// (for example "Manifeste JSON invalide: missing field `mode`"). The result is not validated.
Result<Manifest> parse_manifest(std::string_view bytes);

// The package list as compact JSON: an array of objects with the members id, version, url, sha256, bytes, files and,
// in each file, entry, target, sha256, size, mode, always in these orders, texts as stored, no white space. Two
// lists describe the same pack exactly when their texts are equal byte for byte.
std::string serialize_packages(const std::vector<Package>& packages);

// The whole manifest as the document a server publishes: indented by two spaces, the members of every record in the
// orders above, texts as stored, no line break after the closing brace. parse_manifest reads it back unchanged.
std::string serialize_manifest(const Manifest& manifest);

}  // namespace kvr
