/*
 * Creates a folder under a random name in a given parent and removes it, with what it holds, when
 * its owner is destroyed or assigned over. create hands create_new_folder to
 * create_with_random_name as the creation step. A moved-from object keeps an empty path, which is
 * what tells remove there is nothing to delete.
 */
#include "pack/temporary_folder.h"

#include <system_error>
#include <utility>

#include "platform/temporary_file.h"

namespace kvr {
namespace {

// Links are removed, never followed: only what this folder holds goes.
void remove_tree(FileSystem& files, const std::filesystem::path& folder) {
  // When the listing fails nothing inside is removed, but removing the folder itself is still
  // tried.
  if (Result<std::vector<FolderEntry>> entries = files.list_folder(folder)) {
    for (const FolderEntry& entry : *entries) {
      // Only real subfolders are entered; a link to a folder goes through remove_file like any
      // other entry.
      if (entry.kind == FileKind::kDirectory && !entry.is_link) {
        remove_tree(files, folder / entry.name);
      } else {
        (void)files.remove_file(folder / entry.name);
      }
    }
  }
  (void)files.remove_folder(folder);
}

}  // namespace

Result<TemporaryFolder> TemporaryFolder::create(FileSystem& files, RandomSource& random,
                                                const std::filesystem::path& parent, std::string_view prefix) {
  Result<std::filesystem::path> path = create_with_random_name(
      random, parent, prefix,
      [&files](const std::filesystem::path& candidate) { return files.create_new_folder(candidate); });
  if (!path) return path.error();
  return TemporaryFolder(files, std::move(*path));
}

TemporaryFolder::TemporaryFolder(TemporaryFolder&& other) noexcept
    : files_(other.files_), path_(std::exchange(other.path_, {})) {}

TemporaryFolder& TemporaryFolder::operator=(TemporaryFolder&& other) noexcept {
  // Without this check, self-assignment would delete the folder and leave this object with an
  // empty path.
  if (this != &other) {
    // The folder held until now is removed before the other's path is taken over, so it is not
    // left behind.
    remove();
    files_ = other.files_;
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

TemporaryFolder::~TemporaryFolder() { remove(); }

void TemporaryFolder::remove() {
  if (path_.empty()) return;
  remove_tree(*files_, path_);
  // Cleared so that a later remove, such as the destructor's, does nothing.
  path_.clear();
}

Result<std::filesystem::path> system_temporary_folder() {
  std::error_code error;
  // The error_code overload reports failure through `error` instead of throwing.
  std::filesystem::path folder = std::filesystem::temp_directory_path(error);
  if (error) return Error(OsError{error.value(), error.message(), false});
  return folder;
}

}  // namespace kvr
