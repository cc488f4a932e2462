#include "platform/environment.h"

#include <windows.h>

#include <string>

#include "platform/windows/wide.h"

namespace kvr {
namespace {

class WindowsEnvironment final : public Environment {
 public:
  std::optional<std::filesystem::path::string_type> get(std::string_view name) override {
    const std::wstring wide_name = to_wide(name);
    std::wstring value(256, L'\0');
    for (;;) {
      // A variable set to the empty string also returns 0; only the error code tells it from an unset one.
      ::SetLastError(ERROR_SUCCESS);
      const DWORD length = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
      if (length == 0) {
        if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::wstring();
      }
      // Too small a buffer returns the size needed including the terminator; success returns the length without it.
      if (length < value.size()) {
        value.resize(length);
        return value;
      }
      value.resize(length);
    }
  }
};

}  // namespace

std::unique_ptr<Environment> make_environment() { return std::make_unique<WindowsEnvironment>(); }

}  // namespace kvr
