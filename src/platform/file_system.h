// The file system as the tool uses it. Paths are std::filesystem::path; errors carry the system's code and text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "platform/held_files.h"

namespace kvr {

enum class FileKind { kFile, kDirectory, kOther };

struct FileAttributes {
  FileKind kind = FileKind::kOther;
  // A symbolic link (POSIX) or a reparse point whose tag is a name surrogate: a symbolic link or a junction (Windows;
  // a cloud-sync placeholder or a deduplicated file is no link). Only ever true when the link itself was asked about
  // (LinkMode::kNoFollow); `kind` then describes the link as the system reports it (a link to a
  // folder is kDirectory on Windows and kOther on POSIX).
  bool is_link = false;
  // Length in bytes of a file; meaningless for other kinds.
  std::uint64_t size = 0;
  // When the content last changed (for a folder: an entry was added, removed or renamed in it), in nanoseconds
  // since 1970-01-01 UTC, on the scale of RunIdSource::unix_time_ns. POSIX: the modification time; Windows: the
  // last-write time, in steps of 100 ns.
  std::int64_t last_write_ns = 0;
};

enum class LinkMode { kFollow, kNoFollow };

// One entry of a folder listing, described without following links.
struct FolderEntry {
  std::filesystem::path name;  // the entry's own name, without the folder
  FileKind kind = FileKind::kOther;
  bool is_link = false;  // as in FileAttributes, for the entry itself
};

// A file this process created and writes. Destroying it closes the file; it is not removed.
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  // Writes all of `bytes` at the current end. Fails with the system's error.
  virtual Result<void> write(std::string_view bytes) = 0;
  // Returns once everything written so far is on the disk, not only in the system's cache (Windows FlushFileBuffers,
  // POSIX fsync). Fails with the system's error.
  virtual Result<void> flush() = 0;
};

// How a new file is used. A temporary file is one the tool renames into place or removes before it ends; Windows
// marks it FILE_ATTRIBUTE_TEMPORARY so that its data may stay in memory until the flush. POSIX has no equivalent.
enum class FileUse { kKept, kTemporary };

// Receives the entries of a folder one at a time; an error stops the listing and is returned by visit_folder.
using FolderVisitor = std::function<Result<void>(FolderEntry&&)>;

// What can be asked of the file system without changing it. The plan and the path rules need no more.
class FileQueries {
 public:
  virtual ~FileQueries() = default;

  // The absolute form of `path` with every link and junction resolved, as the system reports it for the opened
  // file or folder (Windows: the final path name, in its "\\?\" form; where the volume cannot give one, as RAM disks,
  // mounted images and drives mapped onto a folder answer, the full path name in that form, its links unresolved). A
  // relative path is taken from the current working folder. Fails with the system's error; is_not_found() tells a
  // missing path.
  virtual Result<std::filesystem::path> canonicalize(const std::filesystem::path& path) = 0;

  // Kind and size of the file at `path`. kFollow describes what a link points to; kNoFollow describes the link
  // itself. Fails with the system's error; is_not_found() tells a missing path.
  virtual Result<FileAttributes> attributes(const std::filesystem::path& path, LinkMode mode) = 0;

  // Hands the entries of the folder `path` ("." and ".." left out) to `visit` in the system's order, which is no
  // particular order, while the folder is being read: a caller that stops early never holds the whole folder. Fails
  // with the system's error (is_not_found() tells a missing folder) or with the first error `visit` returns.
  virtual Result<void> visit_folder(const std::filesystem::path& path, const FolderVisitor& visit) = 0;

  // Every entry of the folder `path`, as visit_folder gives them.
  Result<std::vector<FolderEntry>> list_folder(const std::filesystem::path& path) {
    std::vector<FolderEntry> entries;
    Result<void> listed = visit_folder(path, [&entries](FolderEntry&& entry) {
      entries.push_back(std::move(entry));
      return ok();
    });
    if (!listed) return listed.error();
    return entries;
  }

  // The attributes of what is at `path`, or none where the tool takes the path for empty. Every failure to describe
  // it counts, not only a missing path: a caller that must tell "not found" from other failures asks attributes().
  std::optional<FileAttributes> attributes_if_present(const std::filesystem::path& path, LinkMode mode) {
    Result<FileAttributes> found = attributes(path, mode);
    if (!found) return std::nullopt;
    return *found;
  }

  // The attributes of what is at `path`, or none when nothing is there (is_not_found()); every other failure is
  // returned. For a caller about to replace, remove or keep what is at the path: a file it cannot describe for a
  // moment (an I/O error, a handle held without sharing) must not pass for a missing one and lose its bytes.
  Result<std::optional<FileAttributes>> attributes_unless_missing(const std::filesystem::path& path, LinkMode mode) {
    Result<FileAttributes> found = attributes(path, mode);
    if (found) return std::optional<FileAttributes>(*found);
    if (found.error().is_not_found()) return std::optional<FileAttributes>();
    return found.error();
  }
};

// The whole file system: the queries and every change the tool makes.
//
// On Windows, a rename, a file deletion, the open for a file flush and a copy that meet another program's handle (a
// sharing or lock violation, or access denied, as an antivirus scanner holding a file it inspects causes) are tried
// again for up to 30 seconds (a copy: for the violations only); the HeldFileNotice given to make_file_system is told
// after two seconds of it. The error after a wait that ran out has the file's path (platform/text.h's safe_path_text)
// as its outermost message, in front of the system's error.
class FileSystem : public FileQueries {
 public:
  // Creates the folder `path` and every missing folder above it. An existing folder is success; an existing file
  // of that name fails with the system's error.
  virtual Result<void> create_folders(const std::filesystem::path& path) = 0;

  // Creates the folder `path`, which must not exist. Returns false, creating nothing, when the name is taken (by a
  // folder or a file), so that the caller can draw another name. Other failures: the system's error.
  virtual Result<bool> create_new_folder(const std::filesystem::path& path) = 0;

  // Creates the file `path`, which must not exist, and opens it for writing. Others may read, write, rename and
  // delete it while it is open (Windows sharing for read, write and delete). Returns a null pointer, creating
  // nothing, when the name is taken, so that the caller can draw another name. Other failures: the system's error.
  virtual Result<std::unique_ptr<WritableFile>> create_new_file(const std::filesystem::path& path, FileUse use) = 0;

  // Copies the file `from` to the new file `to`. Returns false, creating nothing and leaving a file or folder of
  // that name as it was, when the name is taken: the tool never writes into an existing file, which may be a hard
  // link to a file outside the folders it may change. The copy has the source's content and its permission bits
  // (POSIX) or attributes (Windows); it is not durable before flush_file. After another failure nothing is left at
  // `to`. Fails with the system's error (POSIX open O_CREAT | O_EXCL; Windows CopyFileExW with
  // COPY_FILE_FAIL_IF_EXISTS).
  virtual Result<bool> copy_to_new_file(const std::filesystem::path& from, const std::filesystem::path& to) = 0;

  // Moves the file `from` to the name `to` in the same volume, replacing a file at `to` in one step: a reader of
  // `to` sees the old file or the new one. The attributes of the file that `to` named are never changed (they
  // belong to the file, which another hard link may share). On Windows the moved file keeps its own attributes but
  // the temporary mark, and the rename is made by handle with POSIX semantics and the read-only mark ignored where the
  // system can (Windows 10 1809 and NTFS); elsewhere a read-only `to` that no other name shares loses its mark with
  // its name, and one that another name shares loses its name first, for a moment. Fails with the system's error.
  virtual Result<void> rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) = 0;

  // Deletes the file `path` (a link itself, not its target), even one marked read-only on Windows, whose mark
  // another hard link of the file keeps. Fails with the system's error; is_not_found() tells a missing file.
  virtual Result<void> remove_file(const std::filesystem::path& path) = 0;

  // Deletes the empty folder `path`. Fails with the system's error; is_not_found() tells a missing folder.
  virtual Result<void> remove_folder(const std::filesystem::path& path) = 0;

  // Returns once the content of the existing file `path` is on the disk, not only in the system's cache (POSIX
  // fsync; Windows FlushFileBuffers, with a read-only mark lifted for the call). A copy made by copy_to_new_file is
  // not durable before this. Fails with the system's error.
  virtual Result<void> flush_file(const std::filesystem::path& path) = 0;

  // Returns once the entries of the folder `path` (files and folders created, renamed or deleted in it) are on the
  // disk, so that a power cut cannot forget a rename or a new file whose content was flushed. POSIX: fsync of the
  // folder. Windows: FlushFileBuffers on the folder opened for writing; NTFS keeps folder entries consistent through
  // its log but writes that log lazily, so the change is not durable before a flush. A file system that cannot flush
  // a folder at all (POSIX EINVAL; Windows: FAT32, exFAT and network shares, which answer "incorrect function", "not
  // supported", "invalid parameter" or "access denied") counts as done. Fails with the system's error.
  virtual Result<void> flush_folder(const std::filesystem::path& path) = 0;
};

// `notice` is told of long waits for files other programs hold (Windows; POSIX never waits).
std::unique_ptr<FileSystem> make_file_system(HeldFileNotice notice = {});

}  // namespace kvr
