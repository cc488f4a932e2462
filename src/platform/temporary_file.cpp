/*
 * Creates files under fresh random names beside their destination, and replaces a destination by
 * writing such a file and renaming it over. create_with_random_name draws names until a caller's
 * exclusive create succeeds. TemporaryFile::create passes it a create that opens the file and
 * keeps it. write_file_durably chains create, write, flush and place, and any early return
 * releases the TemporaryFile, whose discard closes and removes it.
 */
#include "platform/temporary_file.h"

#include <string>
#include <utility>

namespace kvr {
namespace {

constexpr std::size_t kRandomCharacters = 6;
// Bounds the retries so that a folder full of taken names ends in an error, not an endless loop.
constexpr std::size_t kMaxNameAttempts = 65536;

}  // namespace

Result<std::filesystem::path> create_with_random_name(
    RandomSource& random, const std::filesystem::path& folder, std::string_view prefix,
    const std::function<Result<bool>(const std::filesystem::path&)>& create) {
  for (std::size_t attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    Result<std::string> characters = random.random_characters(kRandomCharacters);
    if (!characters) return characters.error();
    std::filesystem::path path = folder / (std::string(prefix) + *characters);
    Result<bool> created = create(path);
    if (!created) return created.error();
    if (*created) return path;
  }
  return Error("too many temporary files exist");
}

Result<TemporaryFile> TemporaryFile::create(FileSystem& files, RandomSource& random,
                                            const std::filesystem::path& folder, std::string_view prefix) {
  std::unique_ptr<WritableFile> file;
  Result<std::filesystem::path> path =
      create_with_random_name(random, folder, prefix, [&](const std::filesystem::path& candidate) {
        Result<std::unique_ptr<WritableFile>> created = files.create_new_file(candidate, FileUse::kTemporary);
        if (!created) return Result<bool>(created.error());
        file = std::move(*created);
        // A null file without an error counts as a taken name, so another name is drawn and `file`
        // is overwritten on the next attempt.
        return Result<bool>(file != nullptr);
      });
  if (!path) return path.error();
  return TemporaryFile(files, std::move(*path), std::move(file));
}

// Emptying the source's path makes its destructor's discard do nothing, so the file is removed at
// most once.
TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : files_(other.files_), path_(std::exchange(other.path_, {})), file_(std::move(other.file_)) {}

TemporaryFile& TemporaryFile::operator=(TemporaryFile&& other) noexcept {
  if (this != &other) {
    // The file this object held is closed and removed before it takes over the other's.
    discard();
    files_ = other.files_;
    path_ = std::exchange(other.path_, {});
    file_ = std::move(other.file_);
  }
  return *this;
}

TemporaryFile::~TemporaryFile() { discard(); }

Result<void> TemporaryFile::write(std::string_view bytes) { return file_->write(bytes); }

Result<void> TemporaryFile::flush() { return file_->flush(); }

Result<void> TemporaryFile::place(const std::filesystem::path& target) {
  // Closed before the rename: Windows would otherwise need every other opener to allow deletion.
  file_.reset();
  if (Result<void> renamed = files_->rename_replacing(path_, target); !renamed) return renamed;
  // Clearing the path keeps the destructor from removing the file that now bears the target's
  // name; after a failed rename it stays set, so release still removes the temporary.
  path_.clear();
  return ok();
}

void TemporaryFile::discard() {
  if (path_.empty()) return;
  // Closed first: a Windows file that is deleted while open keeps its name until the last handle goes.
  file_.reset();
  (void)files_->remove_file(path_);
  path_.clear();
}

Result<void> write_file_durably(FileSystem& files, RandomSource& random, const std::filesystem::path& target,
                                std::string_view bytes, std::string_view prefix) {
  const std::filesystem::path folder = target.parent_path();
  // A bare name such as "state.json" has an empty parent_path and is refused.
  if (folder.empty()) return Error("the destination has no folder");
  if (Result<void> created = files.create_folders(folder); !created) return created.error();

  Result<TemporaryFile> temporary = TemporaryFile::create(files, random, folder, prefix);
  if (!temporary) return temporary.error();
  // A failure anywhere leaves the temporary file to be removed when it is released.
  Result<void> written = temporary->write(bytes);
  // Each step runs only if the one before succeeded, so the first error is the one returned.
  if (written) written = temporary->flush();
  if (written) written = temporary->place(target);
  return written;
}

}  // namespace kvr
