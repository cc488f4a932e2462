// A folder of the tool's own under a fresh random name, removed with everything in it when released.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/error.h"
#include "platform/file_system.h"
#include "platform/random_source.h"

namespace kvr {

// Move-only; the FileSystem must outlive it. What cannot be removed stays, silently: nothing is left to report to.
class TemporaryFolder {
 public:
  // Creates `prefix` + six random characters in `parent`, which must exist. Errors: create_with_random_name's.
  static Result<TemporaryFolder> create(FileSystem& files, RandomSource& random, const std::filesystem::path& parent,
                                        std::string_view prefix);

  TemporaryFolder(TemporaryFolder&& other) noexcept;
  TemporaryFolder& operator=(TemporaryFolder&& other) noexcept;
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  ~TemporaryFolder();

  const std::filesystem::path& path() const { return path_; }

 private:
  TemporaryFolder(FileSystem& files, std::filesystem::path path) : files_(&files), path_(std::move(path)) {}
  void remove();

  FileSystem* files_;
  std::filesystem::path path_;  // empty once moved from
};

// The system's folder for temporary files (TMPDIR or /tmp; on Windows GetTempPathW). Fails with the system's error.
Result<std::filesystem::path> system_temporary_folder();

}  // namespace kvr
