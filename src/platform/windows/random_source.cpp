#include "platform/random_source.h"

#include <windows.h>

#include <bcrypt.h>

#include "platform/windows/system_error.h"

namespace kvr {
namespace {

// ProcessPrng is declared in no SDK header and has no import library; this is its documented signature.
using ProcessPrngFunction = BOOL(WINAPI*)(PBYTE data, SIZE_T size);

class WindowsRandomSource final : public RandomSource {
 public:
  WindowsRandomSource() {
    // Loaded from System32 only, never from the program's folder. Windows 7 and Wine 8 lack the DLL or the export;
    // BCryptGenRandom then serves.
    module_ = ::LoadLibraryExW(L"bcryptprimitives.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module_ != nullptr) {
      process_prng_ =
          reinterpret_cast<ProcessPrngFunction>(reinterpret_cast<void*>(::GetProcAddress(module_, "ProcessPrng")));
    }
  }
  WindowsRandomSource(const WindowsRandomSource&) = delete;
  WindowsRandomSource& operator=(const WindowsRandomSource&) = delete;
  ~WindowsRandomSource() override {
    if (module_ != nullptr) ::FreeLibrary(module_);
  }

  Result<std::string> random_characters(std::size_t count) override {
    std::string result;
    result.reserve(count);
    unsigned char bytes[64];
    while (result.size() < count) {
      if (Result<void> filled = fill(bytes, sizeof bytes); !filled) return filled.error();
      for (size_t i = 0; i < sizeof bytes && result.size() < count; ++i) {
        // 248 is the largest multiple of 62 below 256: bytes above it are dropped so every character is as likely.
        if (bytes[i] < 248) result += kRandomNameCharacters[bytes[i] % kRandomNameCharacters.size()];
      }
    }
    return result;
  }

 private:
  Result<void> fill(unsigned char* bytes, ULONG size) {
    // ProcessPrng always succeeds.
    if (process_prng_ != nullptr) {
      process_prng_(bytes, size);
      return ok();
    }
    const NTSTATUS status = ::BCryptGenRandom(nullptr, bytes, size, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!BCRYPT_SUCCESS(status)) return status_error(status);
    return ok();
  }

  HMODULE module_ = nullptr;
  ProcessPrngFunction process_prng_ = nullptr;  // null where the system lacks it
};

}  // namespace

std::unique_ptr<RandomSource> make_random_source() { return std::make_unique<WindowsRandomSource>(); }

}  // namespace kvr
