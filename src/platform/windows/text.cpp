#include "platform/text.h"

#include <windows.h>

#include <shellapi.h>

#include "platform/windows/wide.h"

namespace kvr {

std::string display_path(const std::filesystem::path& path) { return from_wide(path.native()); }

bool paths_fold_ascii_case() { return true; }

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(to_wide(text)); }

std::filesystem::path path_from_argument(std::string_view argument) {
  const std::u16string wide = wtf8_to_utf16(argument);
  return std::filesystem::path(std::wstring(wide.begin(), wide.end()));
}

std::vector<std::string> command_line_arguments(int, char**) {
  // The narrow argv went through the ANSI code page, which loses every character outside it; the UTF-16 command
  // line is what the player typed.
  std::vector<std::string> arguments;
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return arguments;
  for (int i = 1; i < count; ++i) {
    const std::wstring_view argument(wide[i]);
    arguments.push_back(
        utf16_to_wtf8(std::u16string_view(reinterpret_cast<const char16_t*>(argument.data()), argument.size())));
  }
  ::LocalFree(wide);
  return arguments;
}

}  // namespace kvr
