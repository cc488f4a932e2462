// A file system in memory for tests that must pin what a real one leaves open: a folder lists its entries in the
// order they were added, and a folder may hold many generated files without their names existing anywhere, so a
// test can tell how much of a listing a caller took. It answers queries only (no content, no changes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace kvr {

class MemoryFileSystem final : public FileQueries {
 public:
  // Each adds one entry, and the missing folders above it, to the end of its folder's listing.
  void add_file(const std::filesystem::path& path, std::uint64_t size = 0) { add(path, FileKind::kFile, false, size); }
  void add_folder(const std::filesystem::path& path) { add(path, FileKind::kDirectory, false, 0); }
  void add_link(const std::filesystem::path& path) { add(path, FileKind::kOther, true, 0); }
  // `count` empty files named `prefix` + 0, 1, ... listed after the folder's other entries, made only when listed.
  void add_generated_files(const std::filesystem::path& folder, std::string prefix, std::size_t count) {
    add_folder(folder);
    Node& node = nodes_[folder];
    node.generated_prefix = std::move(prefix);
    node.generated = count;
  }

  // How many entries visit_folder has handed out, over every folder.
  std::size_t entries_listed() const { return entries_listed_; }

  Result<std::filesystem::path> canonicalize(const std::filesystem::path& path) override {
    if (Result<FileAttributes> found = attributes(path, LinkMode::kFollow); !found) return found.error();
    return path;
  }

  Result<FileAttributes> attributes(const std::filesystem::path& path, LinkMode mode) override {
    const auto node = nodes_.find(path);
    if (node != nodes_.end()) {
      // A link leads nowhere here: followed, it is missing.
      if (node->second.is_link && mode == LinkMode::kFollow) return not_found();
      return FileAttributes{node->second.kind, node->second.is_link && mode == LinkMode::kNoFollow, node->second.size};
    }
    const auto folder = nodes_.find(path.parent_path());
    if (folder != nodes_.end() && is_generated(folder->second, path.filename().string())) {
      return FileAttributes{FileKind::kFile, false, 0};
    }
    return not_found();
  }

  Result<void> visit_folder(const std::filesystem::path& path, const FolderVisitor& visit) override {
    const auto node = nodes_.find(path);
    if (node == nodes_.end()) return not_found();
    if (node->second.kind != FileKind::kDirectory) return Error(OsError{20, "Not a directory", false});
    for (const std::filesystem::path& name : node->second.children) {
      const Node& child = nodes_.at(path / name);
      ++entries_listed_;
      if (Result<void> visited = visit(FolderEntry{name, child.kind, child.is_link}); !visited) return visited;
    }
    for (std::size_t i = 0; i < node->second.generated; ++i) {
      ++entries_listed_;
      Result<void> visited = visit(FolderEntry{std::filesystem::path(node->second.generated_prefix + std::to_string(i)),
                                               FileKind::kFile, false});
      if (!visited) return visited;
    }
    return ok();
  }

 private:
  struct Node {
    FileKind kind = FileKind::kDirectory;
    bool is_link = false;
    std::uint64_t size = 0;
    std::vector<std::filesystem::path> children;  // in the order they were added
    std::string generated_prefix;
    std::size_t generated = 0;
  };

  static Error not_found() { return Error(OsError{2, "No such file or directory", true}); }

  static bool is_generated(const Node& folder, const std::string& name) {
    if (folder.generated == 0 || !name.starts_with(folder.generated_prefix)) return false;
    const std::string number = name.substr(folder.generated_prefix.size());
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return false;
    return number.size() < 19 && std::stoull(number) < folder.generated;
  }

  void add(const std::filesystem::path& path, FileKind kind, bool is_link, std::uint64_t size) {
    if (nodes_.contains(path)) return;
    const std::filesystem::path parent = path.parent_path();
    if (!parent.empty() && parent != path) {
      add(parent, FileKind::kDirectory, false, 0);
      nodes_[parent].children.push_back(path.filename());
    }
    nodes_[path] = Node{kind, is_link, size, {}, {}, 0};
  }

  std::map<std::filesystem::path, Node> nodes_;
  std::size_t entries_listed_ = 0;
};

}  // namespace kvr
