// What an install would change in the game folder: the manifest files to install or repair (with a local copy to
// take each from, where one exists), the files already in place, and the old or duplicate plugin files to set aside.
// Building and printing the plan reads the disk and changes nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/error.h"
#include "engine/plugin_scan.h"
#include "engine/state.h"
#include "manifest/manifest.h"
#include "platform/console.h"
#include "platform/file_reader.h"
#include "platform/file_system.h"
#include "platform/interrupt.h"

namespace kvr {

// One manifest file to install: packages[package].files[file].
struct Operation {
  // A file under BepInEx/plugins with the same name (ASCII case aside), size and digest, to copy instead of
  // extracting the archive; it may itself be listed in Plan::stale.
  std::optional<std::filesystem::path> source;
  std::size_t package = 0;
  std::size_t file = 0;
};

struct Plan {
  std::vector<Operation> operations;  // manifest order: by package, then by file
  // Relative paths with "/" and the letter case as found, of old files and duplicates to back up and remove;
  // sorted by their lower-cased form in byte order, no two with the same lower-cased form.
  std::vector<std::string> stale;
  std::uint64_t kept = 0;  // files already in place, and seed files whose target exists

  bool empty() const { return operations.empty() && stale.empty(); }
};

// Digests, or the error of computing one, by the full path's text: while one plan is built no file is hashed twice,
// and a digest computed ahead of its turn still reports its error at that turn.
using DigestCache = std::unordered_map<std::filesystem::path::string_type, Result<std::string>>;

// True when `path` is a regular file of `size` bytes whose SHA-256 matches `digest` (ASCII case aside). The size is
// compared first; the digest comes from `cache` or is computed once and stored there, `stop` being asked between its
// blocks as sha256_file does. Errors: sha256_file's, also when `cache` holds it for `path`.
Result<bool> file_matches(FileQueries& files, FileReader& reader, const std::filesystem::path& path, std::uint64_t size,
                          std::string_view digest, DigestCache& cache, const std::function<bool()>& stop = {});

// Compares the validated packages with the game folder and the last State. The destinations that must be hashed
// are hashed ahead, on up to worker_count threads (`reader` is called from all of them at once); the plan, and the
// first error, are those of taking the files one by one, and no file after that first error is hashed ahead. A stop
// requested through `interrupt` meanwhile is heard between two blocks of every file being hashed: the plan then ends
// with interrupted_error(). Errors: those of the scan, of the path rules and of hashing, unchanged (a hash that
// threw comes as "Lecture de " + path over the error run_until_failure makes of it); "Fichier attendu : " + path
// for a target that is not a regular file; "Nom de DLL absent" and "Nom de fichier absent" for a path without a file
// name.
Result<Plan> build_plan(FileQueries& files, FileReader& reader, const Interrupt& interrupt,
                        const std::filesystem::path& game_dir, const std::vector<Package>& packages,
                        const std::optional<State>& state);

// One line per package ("deja present" or "a installer/reparer"), an empty line, and the totals line.
void print_plan(OutputSink& out, const Plan& plan, const std::vector<Package>& packages);

}  // namespace kvr
