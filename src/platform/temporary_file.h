// Files and folders under fresh random names (a fixed prefix and six random characters), created exclusively so that
// two runs or two processes never share one, and files written under such a name until they are put in place: the one
// way the tool writes a whole file that must hold either its old content or the complete new one.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "common/error.h"
#include "platform/file_system.h"
#include "platform/random_source.h"

namespace kvr {

// The name of every file the tool writes beside its destination before renaming it into place starts so.
inline constexpr std::string_view kTemporaryFilePrefix = ".tmp";

// Draws `prefix` + six random characters in `folder` and hands the path to `create`, which makes the file or folder
// exclusively and returns false when the name is taken; a taken name is drawn again. Returns the path made. Errors:
// the random source's and those of `create`, unchanged; "too many temporary files exist" after 65,536 taken names.
Result<std::filesystem::path> create_with_random_name(
    RandomSource& random, const std::filesystem::path& folder, std::string_view prefix,
    const std::function<Result<bool>(const std::filesystem::path&)>& create);

// A new file `prefix` + six random characters, written in the folder of the file it is meant to become. Released
// without having been put in place, it is closed and removed (a failure to remove is ignored), so that whatever went
// wrong leaves the folder as it was. On Windows it carries FILE_ATTRIBUTE_TEMPORARY until it is put in place.
// Move-only; the FileSystem must outlive it.
class TemporaryFile {
 public:
  // Creates the file in `folder`, which must exist. Errors: those of create_with_random_name, the file system's.
  static Result<TemporaryFile> create(FileSystem& files, RandomSource& random, const std::filesystem::path& folder,
                                      std::string_view prefix = kTemporaryFilePrefix);

  TemporaryFile(TemporaryFile&& other) noexcept;
  TemporaryFile& operator=(TemporaryFile&& other) noexcept;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile();

  const std::filesystem::path& path() const { return path_; }

  // As WritableFile::write and WritableFile::flush; not to be called once the file is in place.
  Result<void> write(std::string_view bytes);
  Result<void> flush();

  // Closes the file and renames it over `target` (FileSystem::rename_replacing). Flushing first, where the content
  // must survive a power cut, is the caller's choice. After a failure the file is still removed when released.
  Result<void> place(const std::filesystem::path& target);

 private:
  TemporaryFile(FileSystem& files, std::filesystem::path path, std::unique_ptr<WritableFile> file)
      : files_(&files), path_(std::move(path)), file_(std::move(file)) {}
  void discard();

  FileSystem* files_;
  std::filesystem::path path_;          // empty once moved from or put in place
  std::unique_ptr<WritableFile> file_;  // null once closed
};

// Replaces the file `target` with `bytes` so that it holds either the old content or the complete new one: the bytes
// go to a new TemporaryFile (named `prefix` + six random characters) in the same folder, are flushed to the disk and
// renamed over `target`. The folder is created when missing. On any failure after the temporary file exists, it is
// removed and `target` is left as it was. Errors: "the destination has no folder" (no folder part),
// create_with_random_name's, and the system's errors unchanged.
Result<void> write_file_durably(FileSystem& files, RandomSource& random, const std::filesystem::path& target,
                                std::string_view bytes, std::string_view prefix = kTemporaryFilePrefix);

}  // namespace kvr
