#include "platform/registry.h"

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/windows/system_error.h"
#include "platform/windows/wide.h"

namespace kvr {
namespace {

// First buffer size for a value, in bytes; a larger value is read again with the size the system asks for.
constexpr DWORD kFirstValueBuffer = 2048;

class WindowsRegistryKey final : public RegistryKey {
 public:
  explicit WindowsRegistryKey(HKEY key) : key_(key) {}
  WindowsRegistryKey(const WindowsRegistryKey&) = delete;
  WindowsRegistryKey& operator=(const WindowsRegistryKey&) = delete;
  ~WindowsRegistryKey() override { ::RegCloseKey(key_); }

  Result<std::optional<std::string>> read_text(std::string_view name) override {
    const std::wstring wide_name = to_wide(name);
    std::vector<BYTE> data(kFirstValueBuffer);
    DWORD type = 0;
    for (;;) {
      // The size is in and out: it must be set again before every call. Registry calls return their error.
      DWORD size = static_cast<DWORD>(data.size());
      const LSTATUS status = ::RegQueryValueExW(key_, wide_name.c_str(), nullptr, &type, data.data(), &size);
      if (status == ERROR_FILE_NOT_FOUND) return std::optional<std::string>();
      if (status == ERROR_MORE_DATA) {
        // The value may grow between two calls; the loop then simply asks again.
        data.resize(size);
        continue;
      }
      if (status != ERROR_SUCCESS) return system_error(static_cast<DWORD>(status));
      data.resize(size);
      break;
    }
    if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ) {
      return Error("registry value has type " + std::to_string(type));
    }
    return std::optional<std::string>(text_of(data, type));
  }

 private:
  // The value's UTF-16 units as text. The stored data need not end with a NUL, nor have an even length.
  static std::string text_of(const std::vector<BYTE>& data, DWORD type) {
    std::wstring text(data.size() / sizeof(wchar_t), L'\0');
    std::memcpy(text.data(), data.data(), text.size() * sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    if (type == REG_MULTI_SZ) {
      for (wchar_t& c : text) {
        if (c == L'\0') c = L'\n';
      }
    }
    return from_wide(text);
  }

  HKEY key_;
};

class WindowsRegistry final : public Registry {
 public:
  Result<std::unique_ptr<RegistryKey>> open_key(RegistryRoot root, RegistryView view, std::string_view path) override {
    REGSAM access = KEY_READ;
    if (view == RegistryView::k32Bit) access |= KEY_WOW64_32KEY;
    if (view == RegistryView::k64Bit) access |= KEY_WOW64_64KEY;
    HKEY key = nullptr;
    const LSTATUS status = ::RegOpenKeyExW(root == RegistryRoot::kCurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE,
                                           to_wide(path).c_str(), 0, access, &key);
    if (status != ERROR_SUCCESS) return system_error(static_cast<DWORD>(status));
    return std::unique_ptr<RegistryKey>(std::make_unique<WindowsRegistryKey>(key));
  }
};

}  // namespace

std::unique_ptr<Registry> make_registry() { return std::make_unique<WindowsRegistry>(); }

}  // namespace kvr
