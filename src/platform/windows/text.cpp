#include "platform/text.h"

#include <windows.h>

#include <shellapi.h>

#include "platform/windows/wide.h"

namespace kvr {

std::string display_path(const std::filesystem::path& path) { return from_wide(path.native()); }

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(to_wide(text)); }

std::vector<std::string> command_line_arguments(int, char**) {
  // The narrow argv went through the ANSI code page, which loses every character outside it; the UTF-16 command
  // line is what the player typed.
  std::vector<std::string> arguments;
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(from_wide(wide[i]));
  ::LocalFree(wide);
  return arguments;
}

}  // namespace kvr
