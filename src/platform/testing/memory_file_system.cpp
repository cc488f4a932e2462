/*
 * Models a whole file system as one ordered map from absolute, lexically normal paths to nodes
 * (files, folders, links, special files), guarded by one recursive mutex so that set-up helpers
 * and visitors may call back in on the same thread. Names are looked up through resolve, which
 * walks a path part by part and follows links, or through in_folder, which resolves only the
 * parent so that the last name itself can be made, replaced or removed. make and unlink keep each
 * parent's ordered child names and write time in step with the map. Set-up calls record nothing
 * and abort when they cannot be carried out; the FileSystem and FileReader calls return errors,
 * and those that change, open or list something append a line to the change or read record.
 */
#include "platform/testing/memory_file_system.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace kvr {

namespace {

// The errors a POSIX system gives, with its codes: the platform layer's own choice of what counts as "not found"
// (a missing name, or a file where a folder was needed on the way).
Error not_found() { return Error(OsError{2, "No such file or directory", true}); }
Error not_a_folder() { return Error(OsError{20, "Not a directory", true}); }
Error name_taken() { return Error(OsError{17, "File exists", false}); }
Error is_a_folder() { return Error(OsError{21, "Is a directory", false}); }
Error folder_not_empty() { return Error(OsError{39, "Directory not empty", false}); }
Error too_many_links() { return Error(OsError{40, "Too many levels of symbolic links", false}); }

// Compares paths component by component: true only when every component of `folder` starts `path`
// and `path` has at least one more. Example: "/a/b/c" is below "/a/b", but neither "/a/b" itself
// nor "/a/bc" is, since "bc" and "b" are different components.
bool is_below(const std::filesystem::path& path, const std::filesystem::path& folder) {
  const auto [in_folder, in_path] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return in_folder == folder.end() && in_path != path.end();
}

// Forward slashes on every target, so record lines and the keys of files_below read the same on
// Windows and POSIX.
std::string text(const std::filesystem::path& path) { return path.generic_string(); }

// A set-up call that cannot be carried out is a fault of the test itself.
[[noreturn]] void misuse(const std::string& what) {
  // Set-up calls return plain values with no error channel, so a set-up that cannot be done ends
  // the process here with the path and the reason.
  std::fprintf(stderr, "MemoryFileSystem: %s\n", what.c_str());
  std::abort();
}

std::filesystem::path must(Result<std::filesystem::path> key, const std::filesystem::path& path) {
  if (!key) misuse(text(path) + ": " + key.error().to_string());
  return *key;
}

}  // namespace

// A file's bytes and marks, shared by its hard links.
struct MemoryFileSystem::Content {
  // Kept in Content rather than in Node, like the mark and time below, so every hard link and an
  // open writer see the same bytes, read-only mark and last write time.
  std::string bytes;
  bool read_only = false;
  std::int64_t last_write_ns = 0;
};

// Which fields matter depends on type; a default Node is an empty folder, which is how the root
// and the folders made on the way are built.
struct MemoryFileSystem::Node {
  enum class Type { kFile, kFolder, kLink, kSpecial };
  explicit Node(Type type = Type::kFolder) : type(type) {}
  Type type;
  std::shared_ptr<Content> content;             // a file's
  // make appends a name and unlink erases it, so this is creation order, and a renamed entry goes
  // to the end of its new folder's list.
  std::vector<std::filesystem::path> children;  // a folder's names, in the order they were made
  std::int64_t last_write_ns = 0;               // a folder's, a link's, a special file's
  std::filesystem::path target;                 // a link's
  LinkKind link_kind = LinkKind::kSymbolic;
};

// A file open for writing: appends to the file's bytes, wherever its name has gone since.
class MemoryFileSystem::OpenFile final : public WritableFile {
 public:
  // Holds the Content rather than a path, so writes still land in the file after a rename or after
  // its name is removed; name_ is fixed at creation and names the record lines. The owner must
  // outlive this object.
  OpenFile(MemoryFileSystem& owner, std::shared_ptr<Content> content, std::string name)
      : owner_(owner), content_(std::move(content)), name_(std::move(name)) {}

  Result<void> write(std::string_view bytes) override {
    // The Content is shared with the model's nodes, so a write takes the model's lock like every
    // other access.
    const std::lock_guard lock(owner_.mutex_);
    content_->bytes.append(bytes);
    content_->last_write_ns = owner_.clock_ns_;
    owner_.record(owner_.changes_, "write " + name_);
    return ok();
  }
  // Records the flush and changes nothing: the model has no unwritten bytes to push out.
  Result<void> flush() override {
    const std::lock_guard lock(owner_.mutex_);
    owner_.record(owner_.changes_, "flush " + name_);
    return ok();
  }

 private:
  MemoryFileSystem& owner_;
  std::shared_ptr<Content> content_;
  std::string name_;
};

namespace {

// Reads a copy of the bytes the file had when it was opened.
class SnapshotFile final : public ReadableFile, public RandomAccessFile {
 public:
  // Holds an immutable copy that no node shares, so later writes to the file leave it unchanged
  // and its reads take no lock of the model.
  explicit SnapshotFile(std::shared_ptr<const std::string> bytes) : bytes_(std::move(bytes)) {}
  std::uint64_t size() const override { return bytes_->size(); }
  // Reads at position_ through read_at and moves position_ forward by the count; at the end it
  // returns 0 and position_ stays.
  Result<std::size_t> read(std::span<std::byte> buffer) override {
    Result<std::size_t> got = read_at(position_, buffer);
    if (got) position_ += *got;
    return got;
  }
  // An offset at or past the end gives 0 bytes; otherwise the count is the smaller of the buffer
  // and what remains. Example: 10 bytes, offset 8, a 4-byte buffer: min(4, 2) = 2, copying bytes 8
  // and 9.
  Result<std::size_t> read_at(std::uint64_t offset, std::span<std::byte> buffer) override {
    if (offset >= bytes_->size()) return std::size_t{0};
    const std::size_t count = std::min<std::uint64_t>(buffer.size(), bytes_->size() - offset);
    std::memcpy(buffer.data(), bytes_->data() + offset, count);
    return count;
  }

 private:
  std::shared_ptr<const std::string> bytes_;
  std::uint64_t position_ = 0;
};

}  // namespace

// The root exists from the start as an empty folder with write time 0, since it is placed directly
// rather than through make.
MemoryFileSystem::MemoryFileSystem() { nodes_[root()] = Node(); }

MemoryFileSystem::~MemoryFileSystem() = default;

std::filesystem::path MemoryFileSystem::root() {
#ifdef _WIN32
  return "C:\\";
#else
  return "/";
#endif
}

// Makes every missing folder above the entry, unrecorded, and returns the key the entry should
// have without making it. An existing link on the way is followed to its end and the walk goes on
// under its target, aborting when it leads nowhere. Example: with "/a" a link to "/b", "/a/c/f"
// makes "/b/c" and returns "/b/c/f". The root is returned as is.
std::filesystem::path MemoryFileSystem::setup_folders(const std::filesystem::path& path) {
  const std::filesystem::path key = absolute(path);
  std::filesystem::path folder = key.root_path();
  if (find(folder) == nullptr) nodes_[folder] = Node();
  const std::filesystem::path parent = key.parent_path();
  for (const std::filesystem::path& part : parent.relative_path()) {
    folder /= part;
    const Node* node = find(folder);
    if (node == nullptr) {
      make(folder, Node());
    } else if (node->type == Node::Type::kLink) {
      folder = must(resolve(folder, true), folder);
    }
  }
  return key == key.root_path() ? key : folder / key.filename();
}

// A final link is not followed, so a path naming a link gives the link's own node. It locks again
// under callers that already hold the mutex, which the recursive mutex allows.
MemoryFileSystem::Node& MemoryFileSystem::setup_node(const std::filesystem::path& path) {
  const std::lock_guard lock(mutex_);
  return *find(must(resolve(path, false), path));
}

// An existing regular file keeps its Content, so hard links and an open writer see the new bytes,
// and its read-only mark and write time stay; otherwise a new Content stamped with the clock
// replaces any entry of that name.
std::filesystem::path MemoryFileSystem::add_file(const std::filesystem::path& path, std::string_view content) {
  const std::lock_guard lock(mutex_);
  const std::filesystem::path key = setup_folders(path);
  if (Node* existing = find(key); existing != nullptr && existing->type == Node::Type::kFile) {
    existing->content->bytes = content;
    return key;
  }
  Node file(Node::Type::kFile);
  file.content = std::make_shared<Content>(Content{std::string(content), false, clock_ns_});
  make(key, std::move(file));
  return key;
}

// An existing entry of any kind, even a file or a link, is left as it is and its key returned.
std::filesystem::path MemoryFileSystem::add_folder(const std::filesystem::path& path) {
  const std::lock_guard lock(mutex_);
  const std::filesystem::path key = setup_folders(path);
  if (find(key) == nullptr) make(key, Node(Node::Type::kFolder));
  return key;
}

// The target is stored as written and interpreted only when resolve follows the link.
std::filesystem::path MemoryFileSystem::add_link(const std::filesystem::path& path, const std::filesystem::path& target,
                                                 LinkKind kind) {
  const std::lock_guard lock(mutex_);
  const std::filesystem::path key = setup_folders(path);
  Node link(Node::Type::kLink);
  link.target = target;
  link.link_kind = kind;
  make(key, std::move(link));
  return key;
}

// The new name shares the file's Content pointer, so bytes, mark and write time are one for both;
// `existing` is looked up without following a final link, so it must name the file itself.
void MemoryFileSystem::add_hard_link(const std::filesystem::path& existing, const std::filesystem::path& path) {
  const std::lock_guard lock(mutex_);
  const Node& file = setup_node(existing);
  if (file.type != Node::Type::kFile) misuse(text(existing) + " is not a file");
  Node second(Node::Type::kFile);
  second.content = file.content;
  make(setup_folders(path), std::move(second));
}

void MemoryFileSystem::add_special_file(const std::filesystem::path& path) {
  const std::lock_guard lock(mutex_);
  make(setup_folders(path), Node(Node::Type::kSpecial));
}

// The mark sits in Content, so it is set for every hard link of the file at once.
void MemoryFileSystem::set_read_only(const std::filesystem::path& path, bool read_only) {
  const std::lock_guard lock(mutex_);
  Node& node = setup_node(path);
  if (node.type != Node::Type::kFile) misuse(text(path) + " is not a file");
  node.content->read_only = read_only;
}

void MemoryFileSystem::set_last_write(const std::filesystem::path& path, std::int64_t unix_time_ns) {
  const std::lock_guard lock(mutex_);
  // A file's time goes into its shared Content, any other kind's into its Node; a final link is
  // not followed, so a link's own time is set.
  Node& node = setup_node(path);
  (node.type == Node::Type::kFile ? node.content->last_write_ns : node.last_write_ns) = unix_time_ns;
}

void MemoryFileSystem::set_clock(std::int64_t unix_time_ns) {
  const std::lock_guard lock(mutex_);
  clock_ns_ = unix_time_ns;
}

void MemoryFileSystem::erase(const std::filesystem::path& path) {
  const std::lock_guard lock(mutex_);
  // A final link is not followed, so erasing a link removes the link and leaves its target.
  const Result<std::filesystem::path> found = resolve(path, false);
  // Only a missing entry is passed over; any other resolution error, such as a link loop, aborts
  // through must.
  if (!found && found.error().is_not_found()) return;
  const std::filesystem::path key = must(found, path);
  // The map orders paths component by component, so everything below key comes directly after it;
  // the scan stops at the first path that is not below.
  for (auto below = nodes_.upper_bound(key); below != nodes_.end() && is_below(below->first, key);) {
    below = nodes_.erase(below);
  }
  // The entry itself goes through unlink so that its name also leaves its parent's list.
  unlink(key);
}

bool MemoryFileSystem::exists(const std::filesystem::path& path) const {
  const std::lock_guard lock(mutex_);
  // A link that leads nowhere still exists here, since its own name resolves.
  return resolve(path, false).has_value();
}

bool MemoryFileSystem::is_folder(const std::filesystem::path& path) const {
  const std::lock_guard lock(mutex_);
  const Result<std::filesystem::path> key = resolve(path, false);
  return key && find(*key)->type == Node::Type::kFolder;
}

bool MemoryFileSystem::is_read_only(const std::filesystem::path& path) const {
  const std::lock_guard lock(mutex_);
  const Result<std::filesystem::path> key = resolve(path, false);
  const Node* node = key ? find(*key) : nullptr;
  // Only file nodes carry a Content, so folders, links, special files and missing names give
  // false.
  return node != nullptr && node->content != nullptr && node->content->read_only;
}

std::optional<std::string> MemoryFileSystem::content(const std::filesystem::path& path) const {
  const std::lock_guard lock(mutex_);
  const Result<std::filesystem::path> key = resolve(path, false);
  const Node* node = key ? find(*key) : nullptr;
  if (node == nullptr || node->type != Node::Type::kFile) return std::nullopt;
  return node->content->bytes;
}

bool MemoryFileSystem::same_file(const std::filesystem::path& one, const std::filesystem::path& other) const {
  const std::lock_guard lock(mutex_);
  const Result<std::filesystem::path> first = resolve(one, false);
  const Result<std::filesystem::path> second = resolve(other, false);
  if (!first || !second) return false;
  const Node* a = find(*first);
  const Node* b = find(*second);
  // Equal when both names reach one node, or two file nodes share one Content as add_hard_link
  // makes them; the null check keeps two different non-file nodes from matching.
  return a == b || (a->content != nullptr && a->content == b->content);
}

std::map<std::string, std::string> MemoryFileSystem::files_below(const std::filesystem::path& folder) const {
  const std::lock_guard lock(mutex_);
  // The folder's final link is followed, and a missing folder aborts; files are then taken from
  // the map's keys below it, so files reached only through links inside it are not listed.
  // Example: "/d/x/f" under "/d" is keyed "x/f".
  const std::filesystem::path key = must(resolve(folder, true), folder);
  std::map<std::string, std::string> files;
  for (auto entry = nodes_.upper_bound(key); entry != nodes_.end() && is_below(entry->first, key); ++entry) {
    if (entry->second.type == Node::Type::kFile) {
      files[entry->first.lexically_relative(key).generic_string()] = entry->second.content->bytes;
    }
  }
  return files;
}

std::vector<std::string> MemoryFileSystem::changes() const {
  const std::lock_guard lock(mutex_);
  return changes_;
}

std::vector<std::string> MemoryFileSystem::reads() const {
  const std::lock_guard lock(mutex_);
  return reads_;
}

void MemoryFileSystem::clear_record() {
  const std::lock_guard lock(mutex_);
  changes_.clear();
  reads_.clear();
  entries_listed_ = 0;
}

std::size_t MemoryFileSystem::entries_listed() const {
  const std::lock_guard lock(mutex_);
  return entries_listed_;
}

std::filesystem::path MemoryFileSystem::absolute(const std::filesystem::path& path) const {
  // Relative paths are taken from root(); lexical normalising folds ".", ".." and doubled
  // separators without looking at the map, so ".." drops the name before it even when that name is
  // a link. A trailing separator leaves an empty last name, dropped so that "/a/b/" and "/a/b" are
  // one key.
  std::filesystem::path normal = (path.is_absolute() ? path : root() / path).lexically_normal();
  if (!normal.has_filename() && normal != normal.root_path()) normal = normal.parent_path();
  return normal;
}

const MemoryFileSystem::Node* MemoryFileSystem::find(const std::filesystem::path& key) const {
  const auto node = nodes_.find(key);
  return node == nodes_.end() ? nullptr : &node->second;
}

MemoryFileSystem::Node* MemoryFileSystem::find(const std::filesystem::path& key) {
  const auto node = nodes_.find(key);
  return node == nodes_.end() ? nullptr : &node->second;
}

Result<std::filesystem::path> MemoryFileSystem::resolve(const std::filesystem::path& path, bool follow_last,
                                                        int depth) const {
  // Returns the key where the entry really lives, with every link on the way replaced by where it
  // leads; the last name stays a link only when follow_last is false.
  const std::filesystem::path key = absolute(path);
  std::filesystem::path current = key.root_path();
  // A path on a root the model lacks, such as another drive, is not found.
  if (find(current) == nullptr) return not_found();
  const std::filesystem::path relative = key.relative_path();
  for (auto part = relative.begin(); part != relative.end(); ++part) {
    if (part->empty()) continue;
    if (*part == "..") {
      current = current.parent_path();
      continue;
    }
    const bool last = std::next(part) == relative.end();
    std::filesystem::path next = current / *part;
    const Node* node = find(next);
    if (node == nullptr) return not_found();
    if (node->type == Node::Type::kLink && (!last || follow_last)) {
      // Each link followed inside another's target adds one to depth, so a link to itself, or any
      // cycle, fails here instead of recursing for ever.
      if (depth >= 40) return too_many_links();
      if (node->target.empty()) return not_found();
      Result<std::filesystem::path> target =
          resolve(node->target.is_absolute() ? node->target : current / node->target, true, depth + 1);
      if (!target) return target.error();
      next = *target;
      node = find(next);
    }
    // Only the last part may be a non-folder; a file in the middle of a path is reported as not a
    // folder, not as a missing name.
    if (!last && node->type != Node::Type::kFolder) return not_a_folder();
    current = std::move(next);
  }
  return current;
}

Result<std::filesystem::path> MemoryFileSystem::in_folder(const std::filesystem::path& path) const {
  // Resolves only the parent, following its links, and joins the last name unresolved, so the
  // result names the entry itself whether it is absent, a file or a link. Example: with "/a" a
  // link to "/b", "/a/x" gives "/b/x".
  const std::filesystem::path key = absolute(path);
  if (key == key.root_path()) return key;
  Result<std::filesystem::path> folder = resolve(key.parent_path(), true);
  if (!folder) return folder.error();
  if (find(*folder)->type != Node::Type::kFolder) return not_a_folder();
  return *folder / key.filename();
}

FileAttributes MemoryFileSystem::describe(const Node& node, const std::filesystem::path& key, LinkMode mode) const {
  switch (node.type) {
    case Node::Type::kFile:
      return FileAttributes{FileKind::kFile, false, node.content->bytes.size(), node.content->last_write_ns};
    case Node::Type::kFolder:
      return FileAttributes{FileKind::kDirectory, false, 0, node.last_write_ns};
    case Node::Type::kSpecial:
      return FileAttributes{FileKind::kOther, false, 0, node.last_write_ns};
    case Node::Type::kLink:
      break;
  }
  // A link gets here only when resolution left it unfollowed, through kNoFollow here or from
  // visit_folder.
  FileAttributes link{FileKind::kOther, mode == LinkMode::kNoFollow, 0, node.last_write_ns};
  if (node.link_kind == LinkKind::kJunction) {
    link.kind = FileKind::kDirectory;
  } else {
#ifdef _WIN32
    const Result<std::filesystem::path> target = resolve(key, true);
    // The kind comes from resolving the link's own key with its end followed: a folder there gives
    // kDirectory; a file, special file or no target gives kFile.
    link.kind = target && find(*target)->type == Node::Type::kFolder ? FileKind::kDirectory : FileKind::kFile;
#else
    static_cast<void>(key);
#endif
  }
  return link;
}

MemoryFileSystem::Node& MemoryFileSystem::make(const std::filesystem::path& key, Node node) {
  // A file's time lives in its Content, so only other kinds are stamped here: a renamed file keeps
  // its time, a renamed link takes the clock's.
  if (node.type != Node::Type::kFile) node.last_write_ns = clock_ns_;
  Node& made = nodes_[key] = std::move(node);
  // The root's parent path is itself, so the key check keeps the root from being listed inside
  // itself.
  if (Node* folder = find(key.parent_path()); folder != nullptr && key != key.root_path()) {
    folder->children.push_back(key.filename());
    folder->last_write_ns = clock_ns_;
  }
  return made;
}

void MemoryFileSystem::unlink(const std::filesystem::path& key) {
  // Entries below a folder are not touched: erase removes them first, and remove_folder accepts
  // only an empty folder. The Content lives on while a hard link or an OpenFile holds it.
  nodes_.erase(key);
  if (Node* folder = find(key.parent_path()); folder != nullptr) {
    std::erase(folder->children, key.filename());
    folder->last_write_ns = clock_ns_;
  }
}

void MemoryFileSystem::record(std::vector<std::string>& into, std::string line) {
  // A file written in pieces is one change.
  if (line.starts_with("write ") && !into.empty() && into.back() == line) return;
  // Example: "write P", "write P" gives one line, but "write P", "flush P", "write P" gives three,
  // since only a repeat of the last line is dropped.
  into.push_back(std::move(line));
}

Result<std::filesystem::path> MemoryFileSystem::canonicalize(const std::filesystem::path& path) {
  const std::lock_guard lock(mutex_);
  return resolve(path, true);
}

Result<FileAttributes> MemoryFileSystem::attributes(const std::filesystem::path& path, LinkMode mode) {
  const std::lock_guard lock(mutex_);
  // kFollow describes what a final link leads to; kNoFollow describes the link itself.
  Result<std::filesystem::path> key = resolve(path, mode == LinkMode::kFollow);
  if (!key) return key.error();
  return describe(*find(*key), *key, mode);
}

Result<void> MemoryFileSystem::visit_folder(const std::filesystem::path& path, const FolderVisitor& visit) {
  const std::lock_guard lock(mutex_);
  // The final link is followed, so listing a link to a folder lists the folder under its resolved
  // key.
  Result<std::filesystem::path> key = resolve(path, true);
  if (!key) return key.error();
  const Node* folder = find(*key);
  if (folder->type != Node::Type::kFolder) return not_a_folder();
  record(reads_, "list " + text(*key));
  // The visitor may change the folder: the names are taken first, and a name gone meanwhile is left out.
  const std::vector<std::filesystem::path> names = folder->children;
  for (const std::filesystem::path& name : names) {
    const Node* child = find(*key / name);
    if (child == nullptr) continue;
    const FileAttributes entry = describe(*child, *key / name, LinkMode::kNoFollow);
    // Counted before the visitor runs, so an entry whose visit fails is still counted.
    ++entries_listed_;
    // The first failure stops the listing and is returned as is.
    if (Result<void> visited = visit(FolderEntry{name, entry.kind, entry.is_link}); !visited) return visited;
  }
  return ok();
}

Result<void> MemoryFileSystem::create_folders(const std::filesystem::path& path) {
  const std::lock_guard lock(mutex_);
  Result<std::filesystem::path> existing = resolve(path, true);
  // An existing folder, or a link leading to one, is already done; any other entry there is
  // name_taken.
  if (existing) {
    if (find(*existing)->type == Node::Type::kFolder) return ok();
    return name_taken();
  }
  // Errors other than a missing name, such as a link loop, are returned with nothing made.
  if (!existing.error().is_not_found()) return existing.error();
  const std::filesystem::path key = absolute(path);
  if (key == key.root_path()) return not_found();
  // Parents are made first, each recording its own line: with only "/" present, "/a/b" records
  // "create folder /a", then "create folder /a/b".
  if (Result<void> parent = create_folders(key.parent_path()); !parent) return parent;
  Result<std::filesystem::path> place = in_folder(key);
  if (!place) return place.error();
  // A link that leads nowhere holds the name.
  if (find(*place) != nullptr) return name_taken();
  make(*place, Node(Node::Type::kFolder));
  record(changes_, "create folder " + text(*place));
  return ok();
}

Result<bool> MemoryFileSystem::create_new_folder(const std::filesystem::path& path) {
  const std::lock_guard lock(mutex_);
  Result<std::filesystem::path> place = in_folder(path);
  if (!place) return place.error();
  // Any entry at the name, a dangling link included, gives false with nothing made or recorded;
  // missing parents are an error, never made.
  if (find(*place) != nullptr) return false;
  make(*place, Node(Node::Type::kFolder));
  record(changes_, "create folder " + text(*place));
  return true;
}

Result<std::unique_ptr<WritableFile>> MemoryFileSystem::create_new_file(const std::filesystem::path& path, FileUse) {
  const std::lock_guard lock(mutex_);
  Result<std::filesystem::path> place = in_folder(path);
  if (!place) return place.error();
  // A taken name is a success with a null writer, not an error, and nothing is recorded.
  if (find(*place) != nullptr) return std::unique_ptr<WritableFile>();
  Node file(Node::Type::kFile);
  // Starts empty with the clock's time; the node and the returned writer share this Content.
  file.content = std::make_shared<Content>(Content{{}, false, clock_ns_});
  std::shared_ptr<Content> content = make(*place, std::move(file)).content;
  record(changes_, "create file " + text(*place));
  return std::unique_ptr<WritableFile>(std::make_unique<OpenFile>(*this, std::move(content), text(*place)));
}

Result<bool> MemoryFileSystem::copy_to_new_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  const std::lock_guard lock(mutex_);
  // The source's final link is followed, so a link to a file copies the file.
  Result<std::filesystem::path> source = resolve(from, true);
  if (!source) return source.error();
  const Node& file = *find(*source);
  if (file.type == Node::Type::kFolder) return is_a_folder();
  if (file.type != Node::Type::kFile) return Error(std::string(kNotRegularFile));
  Result<std::filesystem::path> place = in_folder(to);
  if (!place) return place.error();
  if (find(*place) != nullptr) return false;
  Node copy(Node::Type::kFile);
  // The copy gets its own Content: bytes and read-only mark are copied, the time is the clock's,
  // and later writes to either do not reach the other.
  copy.content = std::make_shared<Content>(Content{file.content->bytes, file.content->read_only, clock_ns_});
  // The `file` reference stays valid across this insertion, since map entries do not move.
  make(*place, std::move(copy));
  record(changes_, "copy " + text(*source) + " to " + text(*place));
  return true;
}

Result<void> MemoryFileSystem::rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  const std::lock_guard lock(mutex_);
  // Taken through in_folder, so a link at `from` is moved itself, not its target.
  Result<std::filesystem::path> source = in_folder(from);
  if (!source) return source.error();
  const Node* moved = find(*source);
  if (moved == nullptr) return not_found();
  if (moved->type == Node::Type::kFolder) return is_a_folder();
  Result<std::filesystem::path> place = in_folder(to);
  if (!place) return place.error();
  // Renaming onto itself changes and records nothing.
  if (*place == *source) return ok();
  if (const Node* replaced = find(*place); replaced != nullptr) {
    if (replaced->type == Node::Type::kFolder) return is_a_folder();
    unlink(*place);
  }
  // The node is taken out before unlink erases its entry; make then lists it last in the
  // destination folder and both parents are restamped.
  Node node = std::move(nodes_.at(*source));
  unlink(*source);
  make(*place, std::move(node));
  record(changes_, "rename " + text(*source) + " to " + text(*place));
  return ok();
}

// The last name is not followed, so a link is removed itself; files and special files go too,
// folders are refused.
Result<void> MemoryFileSystem::remove_file(const std::filesystem::path& path) {
  const std::lock_guard lock(mutex_);
  Result<std::filesystem::path> place = in_folder(path);
  if (!place) return place.error();
  const Node* node = find(*place);
  if (node == nullptr) return not_found();
  if (node->type == Node::Type::kFolder) return is_a_folder();
  unlink(*place);
  record(changes_, "remove file " + text(*place));
  return ok();
}

Result<void> MemoryFileSystem::remove_folder(const std::filesystem::path& path) {
  const std::lock_guard lock(mutex_);
  Result<std::filesystem::path> place = in_folder(path);
  if (!place) return place.error();
  const Node* node = find(*place);
  if (node == nullptr) return not_found();
  // A link to a folder is refused here, since the last name is not followed.
  if (node->type != Node::Type::kFolder) return not_a_folder();
  if (!node->children.empty()) return folder_not_empty();
  unlink(*place);
  record(changes_, "remove folder " + text(*place));
  return ok();
}

Result<void> MemoryFileSystem::flush_file(const std::filesystem::path& path) {
  const std::lock_guard lock(mutex_);
  // The final link is followed and the line names the resolved key; a special file is flushed like
  // a file.
  Result<std::filesystem::path> key = resolve(path, true);
  if (!key) return key.error();
  if (find(*key)->type == Node::Type::kFolder) return is_a_folder();
  record(changes_, "flush " + text(*key));
  return ok();
}

Result<void> MemoryFileSystem::flush_folder(const std::filesystem::path& path) {
  const std::lock_guard lock(mutex_);
  Result<std::filesystem::path> key = resolve(path, true);
  if (!key) return key.error();
  if (find(*key)->type != Node::Type::kFolder) return not_a_folder();
  record(changes_, "flush folder " + text(*key));
  return ok();
}

// Used by open and open_random_access alike, so each records one "open" line under the resolved
// key.
Result<std::shared_ptr<const std::string>> MemoryFileSystem::open_content(const std::filesystem::path& path) {
  const std::lock_guard lock(mutex_);
  Result<std::filesystem::path> key = resolve(path, true);
  if (!key) return key.error();
  const Node& node = *find(*key);
  if (node.type == Node::Type::kFolder) return is_a_folder();
  if (node.type != Node::Type::kFile) return Error(std::string(kNotRegularFile));
  record(reads_, "open " + text(*key));
  // Copied under the lock into an immutable string, so later writes and renames do not reach the
  // reader.
  return std::make_shared<const std::string>(node.content->bytes);
}

Result<std::unique_ptr<ReadableFile>> MemoryFileSystem::open(const std::filesystem::path& path) {
  Result<std::shared_ptr<const std::string>> bytes = open_content(path);
  if (!bytes) return bytes.error();
  return std::unique_ptr<ReadableFile>(std::make_unique<SnapshotFile>(std::move(*bytes)));
}

Result<std::unique_ptr<RandomAccessFile>> MemoryFileSystem::open_random_access(const std::filesystem::path& path) {
  Result<std::shared_ptr<const std::string>> bytes = open_content(path);
  if (!bytes) return bytes.error();
  return std::unique_ptr<RandomAccessFile>(std::make_unique<SnapshotFile>(std::move(*bytes)));
}

}  // namespace kvr
