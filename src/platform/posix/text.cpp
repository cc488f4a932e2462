#include "platform/text.h"

#include "common/utf8.h"

namespace kvr {

// A name may hold any bytes but '/' and NUL; the console and every message get UTF-8.
std::string display_path(const std::filesystem::path& path) { return to_valid_utf8(path.native()); }

bool paths_fold_ascii_case() { return false; }

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(std::string(text)); }

std::filesystem::path path_from_argument(std::string_view argument) {
  return std::filesystem::path(std::string(argument));
}

std::vector<std::string> command_line_arguments(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  return arguments;
}

}  // namespace kvr
