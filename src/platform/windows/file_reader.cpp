#include "platform/file_reader.h"

#include <windows.h>

#include <cstdint>
#include <utility>

#include "platform/windows/handle.h"
#include "platform/windows/patience.h"
#include "platform/windows/system_error.h"
#include "platform/windows/wide.h"

namespace kvr {
namespace {

class WindowsReadableFile final : public ReadableFile {
 public:
  WindowsReadableFile(UniqueHandle handle, std::uint64_t size) : handle_(std::move(handle)), size_(size) {}

  std::uint64_t size() const override { return size_; }

  Result<std::size_t> read(std::span<std::byte> buffer) override {
    const DWORD wanted = buffer.size() < 0x40000000u ? static_cast<DWORD>(buffer.size()) : 0x40000000u;
    DWORD got = 0;
    if (!ReadFile(handle_.get(), buffer.data(), wanted, &got, nullptr)) return system_error(GetLastError());
    return static_cast<std::size_t>(got);
  }

 private:
  UniqueHandle handle_;
  std::uint64_t size_;
};

class WindowsRandomAccessFile final : public RandomAccessFile {
 public:
  WindowsRandomAccessFile(UniqueHandle handle, std::uint64_t size) : handle_(std::move(handle)), size_(size) {}

  std::uint64_t size() const override { return size_; }

  Result<std::size_t> read_at(std::uint64_t offset, std::span<std::byte> buffer) override {
    std::size_t done = 0;
    while (done < buffer.size()) {
      const std::size_t left = buffer.size() - done;
      const DWORD wanted = left < 0x40000000u ? static_cast<DWORD>(left) : 0x40000000u;
      // On a handle opened for synchronous use the OVERLAPPED structure only carries the offset to read from.
      const std::uint64_t at = offset + done;
      OVERLAPPED where{};
      where.Offset = static_cast<DWORD>(at);
      where.OffsetHigh = static_cast<DWORD>(at >> 32);
      DWORD got = 0;
      if (!ReadFile(handle_.get(), buffer.data() + done, wanted, &got, &where)) {
        const DWORD code = GetLastError();
        // A read that starts at or past the end fails with ERROR_HANDLE_EOF instead of returning 0 bytes.
        if (code == ERROR_HANDLE_EOF) break;
        return system_error(code);
      }
      if (got == 0) break;
      done += got;
    }
    return done;
  }

 private:
  UniqueHandle handle_;
  std::uint64_t size_;
};

struct OpenFile {
  UniqueHandle handle;
  std::uint64_t size = 0;
};

// Opens `path` for reading with `flags`, for a file on a disk only: a pipe, a console or another device is refused,
// and so is a folder (which CreateFileW without FILE_FLAG_BACKUP_SEMANTICS already refuses itself).
// A file that another program holds without sharing reading (or that waits to be deleted) is waited for.
Result<OpenFile> open_regular(const std::filesystem::path& path, DWORD flags, const Patience& patience) {
  const std::wstring wide = wide_path(path);
  UniqueHandle handle;
  const Attempts opened = with_patience(patience, path, [&] {
    handle =
        UniqueHandle(CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, flags, nullptr));
    return handle.valid() ? 0 : GetLastError();
  });
  if (opened.code != 0) return file_error(opened, path);
  if (GetFileType(handle.get()) != FILE_TYPE_DISK) return Error(kNotRegularFile);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle.get(), &info)) return system_error(GetLastError());
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return Error(kNotRegularFile);
  const std::uint64_t size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return OpenFile{std::move(handle), size};
}

class WindowsFileReader final : public FileReader {
 public:
  explicit WindowsFileReader(Patience patience) : patience_(std::move(patience)) {}

  Result<std::unique_ptr<ReadableFile>> open(const std::filesystem::path& path) override {
    Result<OpenFile> file = open_regular(path, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, patience_);
    if (!file) return file.error();
    return std::unique_ptr<ReadableFile>(std::make_unique<WindowsReadableFile>(std::move(file->handle), file->size));
  }

  Result<std::unique_ptr<RandomAccessFile>> open_random_access(const std::filesystem::path& path) override {
    Result<OpenFile> file = open_regular(path, FILE_ATTRIBUTE_NORMAL, patience_);
    if (!file) return file.error();
    return std::unique_ptr<RandomAccessFile>(
        std::make_unique<WindowsRandomAccessFile>(std::move(file->handle), file->size));
  }

 private:
  Patience patience_;
};

}  // namespace

std::unique_ptr<FileReader> make_file_reader(HeldFileNotice notice) {
  Patience patience;
  patience.notice = std::move(notice);
  return std::make_unique<WindowsFileReader>(std::move(patience));
}

}  // namespace kvr
