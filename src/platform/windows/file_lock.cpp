#include "platform/file_lock.h"

#include <windows.h>

#include "platform/file_reader.h"
#include "platform/windows/handle.h"
#include "platform/windows/system_error.h"
#include "platform/windows/wide.h"

namespace kvr {
namespace {

class WindowsLockFile final : public LockFile {
 public:
  explicit WindowsLockFile(UniqueHandle file) : file_(std::move(file)) {}
  WindowsLockFile(const WindowsLockFile&) = delete;
  WindowsLockFile& operator=(const WindowsLockFile&) = delete;
  ~WindowsLockFile() override {
    // Closing the handle releases the lock too, but the system may take a while to do so; unlocking first makes
    // the folder free for the next run at once.
    if (locked_) {
      OVERLAPPED whole_file{};
      ::UnlockFileEx(file_.get(), 0, MAXDWORD, MAXDWORD, &whole_file);
    }
  }

  Result<void> try_lock() override {
    // Offset 0 and the largest length cover the file whatever its size; a lock may reach past the end.
    OVERLAPPED whole_file{};
    if (!::LockFileEx(file_.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                      &whole_file)) {
      const DWORD code = ::GetLastError();
      return system_error(code);
    }
    locked_ = true;
    return ok();
  }

 private:
  UniqueHandle file_;
  bool locked_ = false;
};

class WindowsFileLocks final : public FileLocks {
 public:
  Result<std::unique_ptr<LockFile>> open(const std::filesystem::path& path) override {
    UniqueHandle file(::CreateFileW(wide_path(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
      const DWORD code = ::GetLastError();
      return system_error(code);
    }
    if (::GetFileType(file.get()) != FILE_TYPE_DISK) return Error(kNotRegularFile);
    return std::unique_ptr<LockFile>(std::make_unique<WindowsLockFile>(std::move(file)));
  }
};

}  // namespace

std::unique_ptr<FileLocks> make_file_locks() { return std::make_unique<WindowsFileLocks>(); }

}  // namespace kvr
