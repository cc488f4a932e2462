// One target of an install, as staging hands it to the transaction.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kvr {

struct StagedFile {
  // A file to install: the manifest's target exactly as written. A stale file: its relative path from the plan.
  std::string target;
  // A file to install: the full path of its staged copy. Absent for a stale file, which is backed up and removed.
  std::optional<std::filesystem::path> staged;
  // A file to install: the manifest's SHA-256 for it, in either letter case; the installed copy must have it. Without
  // one, the staged file's own digest stands in. Absent for a stale file.
  std::optional<std::string> sha256;
};

}  // namespace kvr
