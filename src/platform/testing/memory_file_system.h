// Test support: a whole file system in memory, with its reader. It models what the tool's rules look at (regular
// files, folders, symbolic links and junctions, hard links, read-only files, named pipes and devices as "other"
// files) and pins what a real one leaves open: a folder lists its entries in the order they were made. It records
// every change made through it and every file opened and folder listed, so that "the check changed nothing" is one
// assertion, and it runs the same on every target (Wine cannot make links or junctions).
//
// Paths are compared as written, letter case included, as Linux compares them, once made absolute (a relative path
// is taken from root()) and lexically normal: the model does not fold letter case as Windows does, so a test whose
// outcome rests on the file system's own folding runs on the real disk. Links are followed as the systems follow them:
// in the middle of a path always, at its end as asked. A link in the model has a target path and leads nowhere when
// nothing is there. Calls may come from several threads at once (the hashing does); a visitor may call back into the
// file system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_reader.h"
#include "platform/file_system.h"

namespace kvr {

class MemoryFileSystem final : public FileSystem, public FileReader {
 public:
  // A symbolic link describes itself (kNoFollow) as the system does: kOther on POSIX; on Windows kDirectory when it
  // leads to a folder and kFile otherwise. A junction, Windows' link to a folder, always describes itself as a
  // folder, on every target.
  enum class LinkKind { kSymbolic, kJunction };

  MemoryFileSystem();
  ~MemoryFileSystem() override;
  MemoryFileSystem(const MemoryFileSystem&) = delete;
  MemoryFileSystem& operator=(const MemoryFileSystem&) = delete;

  // An absolute folder that exists from the start: "/" on POSIX, "C:\" on Windows.
  static std::filesystem::path root();

  // What a test sets up. None of it is recorded; each makes the missing folders above the entry.
  // A file with `content`; an existing file of that name gets the content, the way a test rewrites a file.
  std::filesystem::path add_file(const std::filesystem::path& path, std::string_view content = {});
  std::filesystem::path add_folder(const std::filesystem::path& path);
  // A link to `target` (absolute, or relative to the link's folder); an empty target leads nowhere.
  std::filesystem::path add_link(const std::filesystem::path& path, const std::filesystem::path& target = {},
                                 LinkKind kind = LinkKind::kSymbolic);
  std::filesystem::path add_junction(const std::filesystem::path& path, const std::filesystem::path& target) {
    return add_link(path, target, LinkKind::kJunction);
  }
  // A second name for the existing file `existing`: both names are one file, as a hard link makes them.
  void add_hard_link(const std::filesystem::path& existing, const std::filesystem::path& path);
  // A named pipe or a device: a name that is neither a file nor a folder nor a link.
  void add_special_file(const std::filesystem::path& path);
  void set_read_only(const std::filesystem::path& path, bool read_only = true);
  void set_last_write(const std::filesystem::path& path, std::int64_t unix_time_ns);
  // The time the next changes are stamped with, on the run clock's scale (fixed unless set).
  void set_clock(std::int64_t unix_time_ns);
  // Removes the entry at `path`, and everything below a folder, without recording it: a player's own edit. Nothing
  // there is nothing to do.
  void erase(const std::filesystem::path& path);

  // What a test looks at. Nothing follows links here; none of it is recorded.
  bool exists(const std::filesystem::path& path) const;
  bool is_folder(const std::filesystem::path& path) const;
  bool is_read_only(const std::filesystem::path& path) const;
  // The content of the regular file at `path`, or none where there is no regular file.
  std::optional<std::string> content(const std::filesystem::path& path) const;
  // True when both names are the same file (hard links of each other, or one name).
  bool same_file(const std::filesystem::path& one, const std::filesystem::path& other) const;
  // Every regular file below `folder`: its path relative to `folder` with "/" separators, and its content.
  std::map<std::string, std::string> files_below(const std::filesystem::path& folder) const;

  // The record: one line per change, in order ("create folder P", "create file P", "write P", "flush P",
  // "copy P to Q", "rename P to Q", "remove file P", "remove folder P", "flush folder P"; P and Q with "/"
  // separators), and one per read ("open P", "list P"). A file written in several pieces gives one "write" line.
  std::vector<std::string> changes() const;
  std::vector<std::string> reads() const;
  void clear_record();
  // How many entries visit_folder has handed out, over every folder.
  std::size_t entries_listed() const;

  // FileQueries
  Result<std::filesystem::path> canonicalize(const std::filesystem::path& path) override;
  Result<FileAttributes> attributes(const std::filesystem::path& path, LinkMode mode) override;
  Result<void> visit_folder(const std::filesystem::path& path, const FolderVisitor& visit) override;

  // FileSystem
  Result<void> create_folders(const std::filesystem::path& path) override;
  Result<bool> create_new_folder(const std::filesystem::path& path) override;
  Result<std::unique_ptr<WritableFile>> create_new_file(const std::filesystem::path& path, FileUse use) override;
  Result<bool> copy_to_new_file(const std::filesystem::path& from, const std::filesystem::path& to) override;
  // Files and links only: the tool never moves a folder.
  Result<void> rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) override;
  Result<void> remove_file(const std::filesystem::path& path) override;
  Result<void> remove_folder(const std::filesystem::path& path) override;
  Result<void> flush_file(const std::filesystem::path& path) override;
  Result<void> flush_folder(const std::filesystem::path& path) override;

  // FileReader: the content as it was at the open.
  Result<std::unique_ptr<ReadableFile>> open(const std::filesystem::path& path) override;
  Result<std::unique_ptr<RandomAccessFile>> open_random_access(const std::filesystem::path& path) override;

 private:
  struct Content;
  struct Node;
  class OpenFile;

  std::filesystem::path absolute(const std::filesystem::path& path) const;
  const Node* find(const std::filesystem::path& key) const;
  Node* find(const std::filesystem::path& key);
  Result<std::filesystem::path> resolve(const std::filesystem::path& path, bool follow_last, int depth = 0) const;
  Result<std::filesystem::path> in_folder(const std::filesystem::path& path) const;
  Result<std::shared_ptr<const std::string>> open_content(const std::filesystem::path& path);
  FileAttributes describe(const Node& node, const std::filesystem::path& key, LinkMode mode) const;
  Node& make(const std::filesystem::path& key, Node node);
  void unlink(const std::filesystem::path& key);
  void record(std::vector<std::string>& into, std::string line);
  Node& setup_node(const std::filesystem::path& path);
  std::filesystem::path setup_folders(const std::filesystem::path& path);

  mutable std::recursive_mutex mutex_;
  std::map<std::filesystem::path, Node> nodes_;
  std::int64_t clock_ns_ = 1'765'000'000'000'000'000;
  std::vector<std::string> changes_;
  std::vector<std::string> reads_;
  std::size_t entries_listed_ = 0;
};

// A folder in a MemoryFileSystem with TempFolder's helpers, so that a test reads the same on either.
class MemoryFolder {
 public:
  MemoryFolder(MemoryFileSystem& files, const std::filesystem::path& path)
      : files_(files), path_(files.add_folder(path)) {}

  MemoryFileSystem& files() const { return files_; }
  const std::filesystem::path& path() const { return path_; }
  // Writes `content` to the file `relative` below the folder, making the folders on the way; returns its path.
  std::filesystem::path write(const std::filesystem::path& relative, std::string_view content) const {
    return files_.add_file(path_ / relative, content);
  }
  // The whole content of the file `relative` below the folder; empty when there is no such file.
  std::string read(const std::filesystem::path& relative) const {
    return files_.content(path_ / relative).value_or("");
  }

 private:
  MemoryFileSystem& files_;
  std::filesystem::path path_;
};

}  // namespace kvr
