#include "platform/file_reader.h"

#include <windows.h>

#include "platform/windows/system_error.h"

namespace kvr {
namespace {

class WindowsReadableFile final : public ReadableFile {
 public:
  explicit WindowsReadableFile(HANDLE handle) : handle_(handle) {}
  ~WindowsReadableFile() override { CloseHandle(handle_); }
  WindowsReadableFile(const WindowsReadableFile&) = delete;
  WindowsReadableFile& operator=(const WindowsReadableFile&) = delete;

  Result<std::size_t> read(std::span<std::byte> buffer) override {
    const DWORD wanted = buffer.size() < 0x40000000u ? static_cast<DWORD>(buffer.size()) : 0x40000000u;
    DWORD got = 0;
    if (!ReadFile(handle_, buffer.data(), wanted, &got, nullptr)) return system_error(GetLastError());
    return static_cast<std::size_t>(got);
  }

 private:
  HANDLE handle_;
};

class WindowsFileReader final : public FileReader {
 public:
  Result<std::unique_ptr<ReadableFile>> open(const std::filesystem::path& path) override {
    const HANDLE handle =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return system_error(GetLastError());
    return std::unique_ptr<ReadableFile>(std::make_unique<WindowsReadableFile>(handle));
  }
};

}  // namespace

std::unique_ptr<FileReader> make_file_reader() { return std::make_unique<WindowsFileReader>(); }

}  // namespace kvr
