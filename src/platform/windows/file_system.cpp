#include "platform/file_system.h"

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_time.h"
#include "platform/windows/file_system_calls.h"
#include "platform/windows/handle.h"
#include "platform/windows/patience.h"
#include "platform/windows/system_error.h"
#include "platform/windows/wide.h"

namespace kvr {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The attributes SetFileAttributesW accepts; the others (folder, reparse point, compression...) are the system's.
constexpr DWORD kSettableAttributes = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY |
                                      FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_TEMPORARY |
                                      FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_OFFLINE;

// Opens `path` for metadata only. Backup semantics lets the same call open folders; sharing everything never gets
// in the way of another program using the file.
UniqueHandle open_for_metadata(const std::wstring& path, LinkMode mode) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
  if (mode == LinkMode::kNoFollow) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  return UniqueHandle(::CreateFileW(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr));
}

// Attributes that keep CreateFileW from opening a file for writing are cleared for the flush of one of the tool's own
// copies and put back afterwards, so that the copy ends as it was.
class ClearedAttributes {
 public:
  ClearedAttributes(const std::wstring& path, DWORD mask) : path_(path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    // A missing file has nothing to clear; the operation itself then reports what is wrong.
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & mask) == 0) return;
    const DWORD cleared = attributes & kSettableAttributes & ~mask;
    if (::SetFileAttributesW(path.c_str(), cleared != 0 ? cleared : FILE_ATTRIBUTE_NORMAL)) {
      original_ = attributes & kSettableAttributes;
    }
  }
  ClearedAttributes(const ClearedAttributes&) = delete;
  ClearedAttributes& operator=(const ClearedAttributes&) = delete;

  // Puts the attributes back, keeping the caller's error code for it to report.
  void restore() {
    if (original_ == INVALID_FILE_ATTRIBUTES) return;
    const DWORD code = ::GetLastError();
    ::SetFileAttributesW(path_.c_str(), original_ != 0 ? original_ : FILE_ATTRIBUTE_NORMAL);
    ::SetLastError(code);
  }

 private:
  const std::wstring& path_;
  DWORD original_ = INVALID_FILE_ATTRIBUTES;  // stays so when nothing was cleared
};

constexpr DWORD kBlockingAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// FILE_RENAME_FLAG_IGNORE_READONLY_ATTRIBUTE (Windows 10 1809), which mingw-w64 v10 does not declare, and the Ex
// information classes (Windows 10 1607), which its header hides behind a version test that never passes.
constexpr DWORD kRenameIgnoringReadOnly = 0x40;
constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

// Only name surrogates (symbolic links, junctions) stand for another name. Other reparse points are the file itself
// in another state: a cloud-sync placeholder, a deduplicated file. Tag 0 is no valid tag, and a system that reports a
// reparse point without its tag (Wine, for a Unix symbolic link) is taken to show a link: the safe reading.
bool is_link(DWORD attributes, DWORD tag) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && (tag == 0 || IsReparseTagNameSurrogate(tag));
}

// The answers of a file system or a system version that lacks an information class (the Ex forms of rename and
// delete: Windows 10 before 1607 or 1809, FAT32, exFAT, network shares, Wine 8).
bool is_unsupported(DWORD code) {
  return code == ERROR_INVALID_PARAMETER || code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_FUNCTION;
}

DWORD last_code(BOOL done) { return done ? 0 : ::GetLastError(); }

// The attributes of an open file, or INVALID_FILE_ATTRIBUTES.
DWORD attributes_of(HANDLE file) {
  FILE_BASIC_INFO info{};
  if (!::GetFileInformationByHandleEx(file, FileBasicInfo, &info, sizeof info)) return INVALID_FILE_ATTRIBUTES;
  return info.FileAttributes;
}

// Sets the attributes of an open file, leaving its times as they are (zero times mean "unchanged").
DWORD set_attributes(HANDLE file, DWORD attributes) {
  FILE_BASIC_INFO info{};
  attributes &= kSettableAttributes;
  info.FileAttributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
  return last_code(::SetFileInformationByHandle(file, FileBasicInfo, &info, sizeof info));
}

// Gives the open file `file` the name `target` (a full path), with FILE_RENAME_INFO's `flags` in the Ex class or
// its replace flag in the plain one.
DWORD set_name(HANDLE file, const std::wstring& target, FILE_INFO_BY_HANDLE_CLASS type, DWORD flags) {
  const std::size_t bytes = target.size() * sizeof(wchar_t);
  std::vector<std::byte> buffer(offsetof(FILE_RENAME_INFO, FileName) + bytes + sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  if (type == kFileRenameInfoEx) {
    info->Flags = flags;
  } else {
    info->ReplaceIfExists = flags != 0;
  }
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(bytes);
  std::memcpy(info->FileName, target.data(), bytes);
  return last_code(::SetFileInformationByHandle(file, type, info, static_cast<DWORD>(buffer.size())));
}

// The number of names (hard links) of the open file `file`; 1 when the system cannot tell.
DWORD link_count(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file, &info) || info.nNumberOfLinks == 0) return 1;
  return info.nNumberOfLinks;
}

// Marks the open file `file` (opened with DELETE and attribute access) for deletion as DeleteFileW would, which a
// read-only mark refuses: the mark is lifted for the call and, when other names (hard links) keep the file, put back
// at once through the handle, so that they keep it. A file that no other name keeps goes with its marks.
DWORD delete_keeping_marks(HANDLE file, DWORD attributes) {
  const bool kept_elsewhere = link_count(file) > 1;
  if (DWORD cleared = set_attributes(file, attributes & ~FILE_ATTRIBUTE_READONLY); cleared != 0) return cleared;
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  const DWORD code =
      last_code(::SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition));
  if (code != 0 || kept_elsewhere) (void)set_attributes(file, attributes);
  return code;
}

// Deletes the open file `file`: in one step where the system can (POSIX semantics: the name goes at once even while
// others hold the file; a read-only mark is ignored, not cleared), else as DeleteFileW would, keeping the marks.
DWORD delete_by_handle(HANDLE file) {
  FILE_DISPOSITION_INFO_EX ex{};
  ex.Flags = FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS |
             FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE;
  DWORD code = last_code(::SetFileInformationByHandle(file, kFileDispositionInfoEx, &ex, sizeof ex));
  if (code == 0 || !is_unsupported(code)) return code;
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  code = last_code(::SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition));
  if (code != ERROR_ACCESS_DENIED) return code;
  const DWORD attributes = attributes_of(file);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) == 0) return code;
  return delete_keeping_marks(file, attributes);
}

// Opens the file `path` itself (a link, not its target) for renaming or deleting it and for its attributes.
UniqueHandle open_for_change(const std::wstring& path) {
  return UniqueHandle(::CreateFileW(path.c_str(), DELETE | SYNCHRONIZE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                    kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

// Without the Ex class, a read-only destination refuses the replace (access denied), and clearing its mark would
// clear it on every hard link of the file. A destination that no other name shares goes away with the replace, so its
// marks may be lifted for it (and are put back if the replace fails). One that another name shares loses this name
// first, by handle with its marks kept, and the new file then takes the free name: for that moment the name is
// empty, which the install's journal covers like any interrupted step.
DWORD replace_marked(HANDLE file, const std::wstring& target) {
  UniqueHandle old = open_for_change(target);
  if (!old.valid()) return ::GetLastError();
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(old.get(), &info)) return ::GetLastError();
  const DWORD attributes = info.dwFileAttributes;
  // Not marked: another program holds it, which the caller's patience is for.
  if ((attributes & kBlockingAttributes) == 0) return ERROR_ACCESS_DENIED;
  if (info.nNumberOfLinks > 1) {
    if (DWORD removed = delete_keeping_marks(old.get(), attributes); removed != 0) return removed;
    old.reset();
    return set_name(file, target, FileRenameInfo, FALSE);
  }
  if (DWORD cleared = set_attributes(old.get(), attributes & ~kBlockingAttributes); cleared != 0) return cleared;
  old.reset();
  const DWORD code = set_name(file, target, FileRenameInfo, TRUE);
  if (code != 0) ::SetFileAttributesW(target.c_str(), attributes & kSettableAttributes);
  return code;
}

// Renames the open file `file` over `target`, never changing the attributes of the file that `target` names.
DWORD rename_by_handle(HANDLE file, const std::wstring& target) {
  DWORD code =
      set_name(file, target, kFileRenameInfoEx,
               FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS | kRenameIgnoringReadOnly);
  if (code == 0 || !is_unsupported(code)) return code;
  code = set_name(file, target, FileRenameInfo, TRUE);
  if (code != ERROR_ACCESS_DENIED) return code;
  return replace_marked(file, target);
}

// The full path of `path` in the extended-length form: what canonicalize answers where the system has no final path
// name for a file (RAM disks, mounted images, encrypted overlays, drives mapped onto folders).
Result<std::filesystem::path> full_path_name(const std::wstring& path) {
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) {
      const DWORD code = ::GetLastError();
      return system_error(code);
    }
    if (length < full.size()) {
      full.resize(length);
      break;
    }
    full.resize(length);
  }
  if (full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\")) return std::filesystem::path(std::move(full));
  if (full.starts_with(L"\\\\")) return std::filesystem::path(L"\\\\?\\UNC\\" + full.substr(2));
  return std::filesystem::path(L"\\\\?\\" + full);
}

std::int64_t unix_time_ns(FILETIME time) {
  ULARGE_INTEGER ticks{};
  ticks.LowPart = time.dwLowDateTime;
  ticks.HighPart = time.dwHighDateTime;
  return unix_ns_from_file_time(ticks.QuadPart);
}

// The folder above `path` in its own spelling ("" when there is none), for creating missing parents.
std::wstring parent_of(std::wstring path) {
  while (!path.empty() && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  const size_t separator = path.find_last_of(L"\\/");
  return separator == std::wstring::npos ? std::wstring() : path.substr(0, separator);
}

// A search handle closed with FindClose.
class UniqueFind {
 public:
  explicit UniqueFind(HANDLE handle) : handle_(handle) {}
  UniqueFind(const UniqueFind&) = delete;
  UniqueFind& operator=(const UniqueFind&) = delete;
  ~UniqueFind() {
    if (valid()) ::FindClose(handle_);
  }
  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

class WindowsWritableFile final : public WritableFile {
 public:
  explicit WindowsWritableFile(UniqueHandle file) : file_(std::move(file)) {}

  Result<void> write(std::string_view bytes) override {
    while (!bytes.empty()) {
      const DWORD count = bytes.size() < (1u << 30) ? static_cast<DWORD>(bytes.size()) : (1u << 30);
      DWORD written = 0;
      if (!::WriteFile(file_.get(), bytes.data(), count, &written, nullptr)) {
        const DWORD code = ::GetLastError();
        return system_error(code);
      }
      if (written == 0) return system_error(ERROR_WRITE_FAULT);
      bytes.remove_prefix(written);
    }
    return ok();
  }

  Result<void> flush() override {
    if (!::FlushFileBuffers(file_.get())) {
      const DWORD code = ::GetLastError();
      return system_error(code);
    }
    return ok();
  }

 private:
  UniqueHandle file_;
};

class WindowsFileSystem final : public FileSystem {
 public:
  WindowsFileSystem(const FileSystemCalls& calls, Patience patience) : calls_(calls), patience_(std::move(patience)) {}

  Result<std::filesystem::path> canonicalize(const std::filesystem::path& path) override {
    const std::wstring wide = wide_path(path);
    UniqueHandle file = open_for_metadata(wide, LinkMode::kFollow);
    if (!file.valid()) return last_error();
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
      // Success returns the length without the terminator; a short buffer returns the size needed with it.
      const DWORD length = calls_.final_path_name(file.get(), name.data(), static_cast<DWORD>(name.size()),
                                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
      // The path exists (it was just opened), yet some volumes cannot name it ("incorrect function"): the full path
      // name then stands for the final one, with any link in it left unresolved.
      if (length == 0) return full_path_name(wide);
      if (length < name.size()) {
        name.resize(length);
        return std::filesystem::path(std::move(name));
      }
      name.resize(length);
    }
  }

  Result<FileAttributes> attributes(const std::filesystem::path& path, LinkMode mode) override {
    UniqueHandle file = open_for_metadata(wide_path(path), mode);
    if (!file.valid()) return last_error();
    // Devices and pipes ("NUL", "\\.\pipe\...") open like files but are neither files nor folders.
    if (::GetFileType(file.get()) != FILE_TYPE_DISK) return FileAttributes{FileKind::kOther, false, 0};
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file.get(), &info)) return last_error();
    FileAttributes result;
    result.kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::kDirectory : FileKind::kFile;
    // Opened without FILE_FLAG_OPEN_REPARSE_POINT the handle is the target's, whose own flag says nothing of links.
    if (mode == LinkMode::kNoFollow) {
      FILE_ATTRIBUTE_TAG_INFO tag{info.dwFileAttributes, 0};
      if (!calls_.file_information(file.get(), FileAttributeTagInfo, &tag, sizeof tag)) {
        tag = FILE_ATTRIBUTE_TAG_INFO{info.dwFileAttributes, 0};
      }
      result.is_link = is_link(tag.FileAttributes, tag.ReparseTag);
    }
    result.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    result.last_write_ns = unix_time_ns(info.ftLastWriteTime);
    return result;
  }

  Result<void> visit_folder(const std::filesystem::path& path, const FolderVisitor& visit) override {
    std::wstring pattern = wide_path(path);
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW found{};
    UniqueFind search(calls_.find_first(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                        FIND_FIRST_EX_LARGE_FETCH));
    if (!search.valid()) {
      const DWORD code = ::GetLastError();
      // A missing folder gives "path not found"; "file not found" is a folder without even "." and "..", a root.
      if (code == ERROR_FILE_NOT_FOUND) return ok();
      return system_error(code);
    }
    do {
      const std::wstring_view name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      const DWORD attributes = found.dwFileAttributes;
      // The listing gives a reparse point's tag in dwReserved0.
      Result<void> visited =
          visit(FolderEntry{std::filesystem::path(std::wstring(name)),
                            (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::kDirectory : FileKind::kFile,
                            is_link(attributes, found.dwReserved0)});
      if (!visited) return visited;
    } while (calls_.find_next(search.get(), &found));
    const DWORD code = ::GetLastError();
    if (code != ERROR_NO_MORE_FILES) return system_error(code);
    return ok();
  }

  Result<void> create_folders(const std::filesystem::path& path) override {
    return create_folder_chain(wide_path(path));
  }

  Result<bool> create_new_folder(const std::filesystem::path& path) override {
    if (::CreateDirectoryW(wide_path(path).c_str(), nullptr)) return true;
    const DWORD code = ::GetLastError();
    // Also when a file holds the name.
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) return false;
    return system_error(code);
  }

  Result<std::unique_ptr<WritableFile>> create_new_file(const std::filesystem::path& path, FileUse use) override {
    const DWORD attributes = use == FileUse::kTemporary ? FILE_ATTRIBUTE_TEMPORARY : FILE_ATTRIBUTE_NORMAL;
    // CREATE_NEW is the race-free "only if absent": a name that exists fails with ERROR_FILE_EXISTS.
    UniqueHandle file(
        ::CreateFileW(wide_path(path).c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW, attributes, nullptr));
    if (!file.valid()) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) return std::unique_ptr<WritableFile>();
      return system_error(code);
    }
    return std::unique_ptr<WritableFile>(std::make_unique<WindowsWritableFile>(std::move(file)));
  }

  Result<bool> copy_to_new_file(const std::filesystem::path& from, const std::filesystem::path& to) override {
    const std::wstring source = wide_path(from);
    const std::wstring target = wide_path(to);
    // CopyFileExW removes what it wrote of a copy that fails. It answers access denied for a hidden or read-only name
    // that is taken, which no wait changes.
    const Attempts copied = with_patience(
        patience_, from,
        [&] {
          return last_code(
              ::CopyFileExW(source.c_str(), target.c_str(), nullptr, nullptr, nullptr, COPY_FILE_FAIL_IF_EXISTS));
        },
        false);
    if (copied.code == 0) return true;
    if (copied.code == ERROR_FILE_EXISTS || copied.code == ERROR_ALREADY_EXISTS) return false;
    return file_error(copied, from);
  }

  Result<void> rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) override {
    const std::wstring source = wide_path(from);
    const std::wstring target = wide_path(to);
    UniqueHandle file;
    const Attempts opened = with_patience(patience_, from, [&] {
      file = open_for_change(source);
      return file.valid() ? 0 : ::GetLastError();
    });
    if (opened.code != 0) return file_error(opened, from);
    // The moved file keeps its attributes (a restored backup its read-only mark), except the temporary mark: once it
    // is the real file, its data must not wait in memory.
    const DWORD attributes = attributes_of(file.get());
    const bool temporary = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_TEMPORARY) != 0;
    if (temporary) (void)set_attributes(file.get(), attributes & ~FILE_ATTRIBUTE_TEMPORARY);
    const Attempts renamed = with_patience(patience_, to, [&] { return rename_by_handle(file.get(), target); });
    if (renamed.code == 0) return ok();
    if (temporary) (void)set_attributes(file.get(), attributes);
    return file_error(renamed, to);
  }

  Result<void> remove_file(const std::filesystem::path& path) override {
    const std::wstring wide = wide_path(path);
    UniqueHandle file;
    Attempts attempts = with_patience(patience_, path, [&] {
      file = open_for_change(wide);
      return file.valid() ? 0 : ::GetLastError();
    });
    if (attempts.code == 0) attempts = with_patience(patience_, path, [&] { return delete_by_handle(file.get()); });
    if (attempts.code != 0) return file_error(attempts, path);
    return ok();
  }

  Result<void> remove_folder(const std::filesystem::path& path) override {
    if (!::RemoveDirectoryW(wide_path(path).c_str())) return last_error();
    return ok();
  }

  Result<void> flush_file(const std::filesystem::path& path) override {
    const std::wstring file = wide_path(path);
    // FlushFileBuffers needs a handle open for writing, which a read-only file refuses until the mark is lifted. The
    // files flushed are the tool's own new copies, which no other name shares.
    ClearedAttributes attributes(file, FILE_ATTRIBUTE_READONLY);
    UniqueHandle handle;
    Attempts attempts = with_patience(patience_, path, [&] {
      handle = UniqueHandle(::CreateFileW(file.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr));
      return handle.valid() ? 0 : ::GetLastError();
    });
    if (attempts.code == 0) attempts = Attempts{last_code(::FlushFileBuffers(handle.get())), false};
    handle.reset();
    attributes.restore();
    if (attempts.code != 0) return file_error(attempts, path);
    return ok();
  }

  Result<void> flush_folder(const std::filesystem::path& path) override {
    // Backup semantics opens a folder; NTFS then writes the folder's changes, kept in its log, to the disk.
    UniqueHandle folder(::CreateFileW(wide_path(path).c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    const DWORD code = folder.valid() ? last_code(calls_.flush_buffers(folder.get())) : ::GetLastError();
    // A file system that cannot flush a folder has nothing more to offer, and must not stop every install on its
    // drives: FAT32 and exFAT answer "incorrect function" or "not supported", network shares "incorrect function",
    // "invalid parameter" or "access denied" (to the flush, or to opening a folder for writing where files may still
    // be created in it). A missing folder still fails.
    if (code == 0 || code == ERROR_INVALID_FUNCTION || code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_PARAMETER ||
        code == ERROR_ACCESS_DENIED) {
      return ok();
    }
    return system_error(code);
  }

 private:
  // The system's error for the call that just failed.
  static Error last_error() {
    const DWORD code = ::GetLastError();
    return system_error(code);
  }

  // CreateDirectoryW makes only the last folder of a path; a missing one above it gives ERROR_PATH_NOT_FOUND.
  static Result<void> create_folder_chain(const std::wstring& path) {
    if (::CreateDirectoryW(path.c_str(), nullptr)) return ok();
    DWORD code = ::GetLastError();
    if (code == ERROR_PATH_NOT_FOUND) {
      const std::wstring parent = parent_of(path);
      if (parent.empty() || parent.size() >= path.size()) return system_error(code);
      if (Result<void> made = create_folder_chain(parent); !made) return made;
      if (::CreateDirectoryW(path.c_str(), nullptr)) return ok();
      code = ::GetLastError();
    }
    // The name exists: fine if it is a folder (or a link to one), not if it is a file.
    if (code == ERROR_ALREADY_EXISTS) {
      const DWORD attributes = ::GetFileAttributesW(path.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return ok();
    }
    return system_error(code);
  }

  FileSystemCalls calls_;
  Patience patience_;
};

}  // namespace

std::unique_ptr<FileSystem> make_windows_file_system(const FileSystemCalls& calls, Patience patience) {
  return std::make_unique<WindowsFileSystem>(calls, std::move(patience));
}

std::unique_ptr<FileSystem> make_file_system(HeldFileNotice notice) {
  Patience patience;
  patience.notice = std::move(notice);
  return make_windows_file_system(FileSystemCalls{}, std::move(patience));
}

}  // namespace kvr
