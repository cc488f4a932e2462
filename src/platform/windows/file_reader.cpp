#include "platform/file_reader.h"

#include <windows.h>

#include "platform/windows/handle.h"
#include "platform/windows/system_error.h"
#include "platform/windows/wide.h"

namespace kvr {
namespace {

class WindowsReadableFile final : public ReadableFile {
 public:
  explicit WindowsReadableFile(UniqueHandle handle) : handle_(std::move(handle)) {}

  Result<std::size_t> read(std::span<std::byte> buffer) override {
    const DWORD wanted = buffer.size() < 0x40000000u ? static_cast<DWORD>(buffer.size()) : 0x40000000u;
    DWORD got = 0;
    if (!ReadFile(handle_.get(), buffer.data(), wanted, &got, nullptr)) return system_error(GetLastError());
    return static_cast<std::size_t>(got);
  }

 private:
  UniqueHandle handle_;
};

class WindowsFileReader final : public FileReader {
 public:
  Result<std::unique_ptr<ReadableFile>> open(const std::filesystem::path& path) override {
    UniqueHandle handle(CreateFileW(wide_path(path).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!handle.valid()) return system_error(GetLastError());
    return std::unique_ptr<ReadableFile>(std::make_unique<WindowsReadableFile>(std::move(handle)));
  }
};

}  // namespace

std::unique_ptr<FileReader> make_file_reader() { return std::make_unique<WindowsFileReader>(); }

}  // namespace kvr
