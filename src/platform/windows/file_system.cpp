#include "platform/file_system.h"

#include <windows.h>

#include <string>

#include "platform/windows/handle.h"
#include "platform/windows/system_error.h"
#include "platform/windows/wide.h"

namespace kvr {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens `path` for metadata only. Backup semantics lets the same call open folders; sharing everything never gets
// in the way of another program using the file.
UniqueHandle open_for_metadata(const std::wstring& path, LinkMode mode) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
  if (mode == LinkMode::kNoFollow) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  return UniqueHandle(::CreateFileW(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr));
}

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
    if (::GetFileType(file.get()) != FILE_TYPE_DISK) return FileAttributes{FileKind::kOther, false};
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file.get(), &info)) return last_error();
    FileAttributes result;
    result.kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::kDirectory : FileKind::kFile;
    // Opened without FILE_FLAG_OPEN_REPARSE_POINT the handle is the target's, whose own flag says nothing of links.
    result.is_link = mode == LinkMode::kNoFollow && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    return result;
  }

 private:
  // The system's error for the call that just failed.
  static Error last_error() {
    const DWORD code = ::GetLastError();
    return system_error(code);
  }
};

}  // namespace

std::unique_ptr<FileSystem> make_file_system() { return std::make_unique<WindowsFileSystem>(); }

}  // namespace kvr
