#include "platform/file_system.h"

#include <windows.h>

#include <algorithm>
#include <string>

#include "platform/file_time.h"
#include "platform/windows/handle.h"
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

// Attributes that make CopyFileExW, MoveFileExW or DeleteFileW refuse a file are cleared for the operation and put
// back if it fails, so that a failed operation leaves the file as it was.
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

// How long a copy, rename or delete waits in all for another program's handle to go away.
constexpr DWORD kSharingPatienceMs = 2000;

// Antivirus scanners and search indexers open a file that was just written for a moment, without sharing write or
// delete; a copy, rename or delete that meets such a handle fails with a sharing or lock violation although it
// would succeed a moment later. `call` (a Win32 call that returns a BOOL and sets the last error) is repeated after
// waits of 10 ms doubling up to 500 ms, about two seconds in all. Any other failure, and the last sharing violation,
// return at once with the last error as the call left it.
template <typename Call>
BOOL retry_on_sharing(Call call) {
  DWORD waited = 0;
  for (DWORD wait = 10;; wait = std::min<DWORD>(wait * 2, 500)) {
    if (call()) return TRUE;
    const DWORD code = ::GetLastError();
    if ((code != ERROR_SHARING_VIOLATION && code != ERROR_LOCK_VIOLATION) || waited >= kSharingPatienceMs) {
      return FALSE;
    }
    ::Sleep(wait);
    waited += wait;
  }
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
  Result<std::filesystem::path> canonicalize(const std::filesystem::path& path) override {
    UniqueHandle file = open_for_metadata(wide_path(path), LinkMode::kFollow);
    if (!file.valid()) return last_error();
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
      // Success returns the length without the terminator; a short buffer returns the size needed with it.
      const DWORD length = ::GetFinalPathNameByHandleW(file.get(), name.data(), static_cast<DWORD>(name.size()),
                                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
      if (length == 0) return last_error();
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
    result.is_link = mode == LinkMode::kNoFollow && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    result.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    result.last_write_ns = unix_time_ns(info.ftLastWriteTime);
    return result;
  }

  Result<void> visit_folder(const std::filesystem::path& path, const FolderVisitor& visit) override {
    std::wstring pattern = wide_path(path);
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW found{};
    UniqueFind search(::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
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
      Result<void> visited =
          visit(FolderEntry{std::filesystem::path(std::wstring(name)),
                            (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::kDirectory : FileKind::kFile,
                            (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0});
      if (!visited) return visited;
    } while (::FindNextFileW(search.get(), &found));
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
    // CopyFileExW removes what it wrote of a copy that fails.
    if (retry_on_sharing([&] {
          return ::CopyFileExW(source.c_str(), target.c_str(), nullptr, nullptr, nullptr, COPY_FILE_FAIL_IF_EXISTS);
        })) {
      return true;
    }
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) return false;
    return system_error(code);
  }

  Result<void> rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) override {
    const std::wstring source = wide_path(from);
    const std::wstring target = wide_path(to);
    // The moved file keeps its attributes: a temporary file must lose its mark once it is the real one.
    ClearedAttributes source_attributes(source, kBlockingAttributes | FILE_ATTRIBUTE_TEMPORARY);
    ClearedAttributes target_attributes(target, kBlockingAttributes);
    // Replacing the name, not the file's content: another hard link to the old file keeps its bytes.
    if (!retry_on_sharing([&] {
          return ::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
        })) {
      target_attributes.restore();
      source_attributes.restore();
      return last_error();
    }
    return ok();
  }

  Result<void> remove_file(const std::filesystem::path& path) override {
    const std::wstring file = wide_path(path);
    const auto delete_file = [&file] { return ::DeleteFileW(file.c_str()); };
    if (retry_on_sharing(delete_file)) return ok();
    if (::GetLastError() != ERROR_ACCESS_DENIED) return last_error();
    // A read-only file can only be deleted once the mark is gone.
    ClearedAttributes attributes(file, FILE_ATTRIBUTE_READONLY);
    if (retry_on_sharing(delete_file)) return ok();
    attributes.restore();
    return last_error();
  }

  Result<void> remove_folder(const std::filesystem::path& path) override {
    if (!::RemoveDirectoryW(wide_path(path).c_str())) return last_error();
    return ok();
  }

  Result<void> flush_file(const std::filesystem::path& path) override {
    const std::wstring file = wide_path(path);
    // FlushFileBuffers needs a handle open for writing, which a read-only file refuses until the mark is lifted.
    ClearedAttributes attributes(file, FILE_ATTRIBUTE_READONLY);
    Result<void> flushed = flush_handle(
        UniqueHandle(::CreateFileW(file.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr)));
    attributes.restore();
    return flushed;
  }

  Result<void> flush_folder(const std::filesystem::path& path) override {
    // Backup semantics opens a folder; NTFS then writes the folder's changes, kept in its log, to the disk.
    UniqueHandle folder(::CreateFileW(wide_path(path).c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!folder.valid()) return last_error();
    if (::FlushFileBuffers(folder.get())) return ok();
    const DWORD code = ::GetLastError();
    // A file system that cannot flush a folder (FAT, exFAT, some network shares) has nothing more to offer.
    if (code == ERROR_INVALID_FUNCTION || code == ERROR_NOT_SUPPORTED) return ok();
    return system_error(code);
  }

 private:
  static Result<void> flush_handle(const UniqueHandle& handle) {
    if (!handle.valid() || !::FlushFileBuffers(handle.get())) return last_error();
    return ok();
  }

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
};

}  // namespace

std::unique_ptr<FileSystem> make_file_system() { return std::make_unique<WindowsFileSystem>(); }

}  // namespace kvr
