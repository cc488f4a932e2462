// Test support: what a power cut may still take back from the disk, for FaultyFileSystem. Two kinds of change stay at
// risk until they are flushed:
// - the content of a file written or copied since its last flush (flush_file, or a flush of the open file): a cut
//   leaves that file empty;
// - a change to the entries of a folder (a file or folder created, removed or renamed in it) since the last
//   flush_folder of that very folder: a cut puts the entries back as they were.
// Each folder stands alone, as POSIX promises no more: flushing a folder makes its own entries durable, neither the
// entry that names it in its parent nor the entries of the folders inside it. A folder whose creation is lost takes
// everything in it along, flushed or not, since nothing can reach it any more.
// A rename touches two entries, the old name in its folder and the new name in its own; each side is lost while its
// folder is not flushed. Within one folder both sides go back together. Across two folders, a lost new name beside
// a durable removal of the old one loses the file (a file it replaced comes back); a lost removal of the old name
// beside a durable new name leaves the file under both names.
// A cut loses everything at risk at once, the worst case for whatever was not flushed, except in the folders the
// system is told to have written out on its own. Only regular files and folders are modelled: a removed or replaced
// link does not come back. The changes are undone on the real disk through std::filesystem; paths are compared in
// their lexically normal form, so callers must name one file the same way each time.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "common/error.h"
#include "platform/text.h"

namespace kvr {

class UnflushedChanges {
 public:
  // The content of `file` was written (or copied into it) and is not on the disk yet.
  void content_written(const std::filesystem::path& file) { content_.insert(normal(file)); }
  // The content of `file` is on the disk.
  void content_flushed(const std::filesystem::path& file) { content_.erase(normal(file)); }

  // What a cut would leave of the regular file at `path` now: its bytes, empty when its content is at risk, or none
  // when no regular file is there. Taken before a removal or a replacing rename, so that a cut can put it back.
  std::optional<std::string> file_as_a_cut_leaves_it(const std::filesystem::path& path) const {
    const std::filesystem::path file = normal(path);
    if (!is_file(file)) return std::nullopt;
    if (content_.contains(file)) return std::string();
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The folders that creating `path` with its parents would make, from the top down. Taken before the creation.
  static std::vector<std::filesystem::path> missing_folders(const std::filesystem::path& path) {
    std::vector<std::filesystem::path> missing;
    for (std::filesystem::path folder = normal(path); folder.has_relative_path() && !exists(folder);
         folder = folder.parent_path()) {
      missing.insert(missing.begin(), folder);
    }
    return missing;
  }

  // Whether a regular file is at `path` (a link is not one).
  static bool is_file(const std::filesystem::path& path) {
    std::error_code ignored;
    return std::filesystem::symlink_status(path, ignored).type() == std::filesystem::file_type::regular;
  }

  // One call per kind of change to a folder's entries, made once the change succeeded.
  void file_created(const std::filesystem::path& file) {
    if (is_file(normal(file))) changes_.push_back(EntryChange{.kind = EntryKind::kFileCreated, .path = normal(file)});
  }
  // `bytes`: what file_as_a_cut_leaves_it gave before the removal.
  void file_removed(const std::filesystem::path& file, std::optional<std::string> bytes) {
    content_.erase(normal(file));
    changes_.push_back(
        EntryChange{.kind = EntryKind::kFileRemoved, .path = normal(file), .replaced = std::move(bytes)});
  }
  // `replaced`: what file_as_a_cut_leaves_it gave for `to` before the rename.
  void file_renamed(const std::filesystem::path& from, const std::filesystem::path& to,
                    std::optional<std::string> replaced) {
    const std::filesystem::path old_name = normal(from);
    const std::filesystem::path new_name = normal(to);
    if (old_name == new_name) return;
    move_content_mark(old_name, new_name);
    changes_.push_back(EntryChange{.kind = EntryKind::kFileRenamed,
                                   .path = new_name,
                                   .from = old_name,
                                   .replaced = std::move(replaced),
                                   .from_at_risk = true});
  }
  // Notes, of `folders` (as missing_folders gave them), those that exist now.
  void folders_created(const std::vector<std::filesystem::path>& folders) {
    for (const std::filesystem::path& folder : folders) {
      if (is_folder(folder)) changes_.push_back(EntryChange{.kind = EntryKind::kFolderCreated, .path = normal(folder)});
    }
  }
  void folder_removed(const std::filesystem::path& folder) {
    changes_.push_back(EntryChange{.kind = EntryKind::kFolderRemoved, .path = normal(folder)});
  }

  // The entries of `folder` are on the disk: every change made in it so far is durable.
  void folder_flushed(const std::filesystem::path& folder) {
    const std::filesystem::path flushed = normal(folder);
    std::erase_if(changes_, [&flushed](EntryChange& change) {
      if (change.path.parent_path() == flushed) change.path_at_risk = false;
      if (change.from_at_risk && change.from.parent_path() == flushed) change.from_at_risk = false;
      return !change.path_at_risk && !change.from_at_risk;
    });
  }

  // The power cut: every entry change at risk is undone, newest first, then every file whose content is at risk is
  // emptied. Nothing stays at risk afterwards. Fails where the disk refuses to undo a change.
  Result<void> lose() {
    std::vector<EntryChange> changes = std::exchange(changes_, {});
    for (auto change = changes.rbegin(); change != changes.rend(); ++change) {
      if (Result<void> undone = undo(*change); !undone) return undone;
    }
    for (const std::filesystem::path& file : std::exchange(content_, {})) {
      std::error_code error;
      if (is_file(file)) std::filesystem::resize_file(file, 0, error);
      if (error) return failure("empty", file, error);
    }
    return ok();
  }

 private:
  enum class EntryKind { kFileCreated, kFileRemoved, kFileRenamed, kFolderCreated, kFolderRemoved };

  struct EntryChange {
    EntryKind kind;
    std::filesystem::path path;       // the entry made or removed; a renamed file's new name
    std::filesystem::path from = {};  // a renamed file's old name
    // What a removal or a replacing rename took away, as a cut would have left it.
    std::optional<std::string> replaced = std::nullopt;
    bool path_at_risk = true;   // the change in the folder of `path` is not flushed yet
    bool from_at_risk = false;  // the change in the folder of `from` is not flushed yet
  };

  Result<void> undo(const EntryChange& change) {
    switch (change.kind) {
      case EntryKind::kFileCreated:
        return forget_file(change.path);
      case EntryKind::kFileRemoved:
        return put_back(change.path, change.replaced);
      case EntryKind::kFileRenamed:
        return undo_rename(change);
      case EntryKind::kFolderCreated:
        return forget_folder(change.path);
      case EntryKind::kFolderRemoved:
        return put_back_folder(change.path);
    }
    return ok();
  }

  Result<void> undo_rename(const EntryChange& change) {
    if (change.path_at_risk && change.from_at_risk) {
      if (Result<void> moved = move_back(change.path, change.from); !moved) return moved;
    } else if (change.path_at_risk) {
      if (Result<void> forgotten = forget_file(change.path); !forgotten) return forgotten;
    } else {
      if (Result<void> copied = copy_back(change.path, change.from); !copied) return copied;
    }
    return change.path_at_risk ? put_back(change.path, change.replaced) : ok();
  }

  // A file whose entry never reached the disk.
  Result<void> forget_file(const std::filesystem::path& file) {
    content_.erase(file);
    std::error_code error;
    if (is_file(file)) std::filesystem::remove(file, error);
    return error ? failure("remove", file, error) : ok();
  }

  // A folder whose entry never reached the disk, with whatever is in it.
  Result<void> forget_folder(const std::filesystem::path& folder) {
    std::erase_if(content_, [&folder](const std::filesystem::path& file) { return is_within(file, folder); });
    std::error_code error;
    std::filesystem::remove_all(folder, error);
    return error ? failure("remove", folder, error) : ok();
  }

  // A file whose removal or replacement never reached the disk. Nothing comes back in a folder that is itself gone.
  Result<void> put_back(const std::filesystem::path& file, const std::optional<std::string>& bytes) {
    if (!bytes || !is_folder(file.parent_path())) return ok();
    content_.erase(file);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
    out.close();
    return out ? ok() : failure("put back", file, std::make_error_code(std::errc::io_error));
  }

  Result<void> put_back_folder(const std::filesystem::path& folder) {
    if (!is_folder(folder.parent_path())) return ok();
    std::error_code error;
    std::filesystem::create_directory(folder, error);
    return error ? failure("put back", folder, error) : ok();
  }

  // A rename lost on both sides: the file takes its old name again, with its content's risk.
  Result<void> move_back(const std::filesystem::path& to, const std::filesystem::path& from) {
    if (!is_file(to) || !is_folder(from.parent_path())) return forget_file(to);
    std::error_code error;
    std::filesystem::rename(to, from, error);
    if (error) return failure("move back", to, error);
    move_content_mark(to, from);
    return ok();
  }

  // A rename whose removal of the old name is lost but whose new name is durable: one file, two names.
  Result<void> copy_back(const std::filesystem::path& to, const std::filesystem::path& from) {
    if (!is_file(to) || !is_folder(from.parent_path())) return ok();
    std::error_code error;
    std::filesystem::copy_file(to, from, std::filesystem::copy_options::overwrite_existing, error);
    if (error) return failure("copy back", to, error);
    if (content_.contains(to)) content_.insert(from);
    return ok();
  }

  void move_content_mark(const std::filesystem::path& from, const std::filesystem::path& to) {
    content_.erase(to);
    if (content_.erase(from) != 0) content_.insert(to);
  }

  static std::filesystem::path normal(const std::filesystem::path& path) {
    std::filesystem::path result = path.lexically_normal();
    if (!result.has_filename() && result.has_relative_path()) result = result.parent_path();
    return result;
  }
  static bool is_within(const std::filesystem::path& path, const std::filesystem::path& folder) {
    auto inside = path.begin();
    for (auto part = folder.begin(); part != folder.end(); ++part, ++inside) {
      if (inside == path.end() || *inside != *part) return false;
    }
    return true;
  }
  static bool exists(const std::filesystem::path& path) {
    std::error_code ignored;
    return std::filesystem::symlink_status(path, ignored).type() != std::filesystem::file_type::not_found;
  }
  static bool is_folder(const std::filesystem::path& path) {
    std::error_code ignored;
    return std::filesystem::is_directory(path, ignored);
  }
  static Error failure(const std::string& action, const std::filesystem::path& path, const std::error_code& error) {
    return Error("power cut model: cannot " + action + " " + display_path(path) + ": " + error.message());
  }

  std::set<std::filesystem::path> content_;  // files whose content is at risk
  std::vector<EntryChange> changes_;         // entry changes at risk, oldest first
};

}  // namespace kvr
