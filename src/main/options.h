// The command line: six long options, no positional argument, and the parser's own help and version output.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kvr {

// The parsed options, read once by the frame and never changed afterwards. Paths stay exactly as typed.
struct Args {
  std::optional<std::filesystem::path> game_dir;
  bool check = false;
  bool yes = false;
  std::string manifest_url;  // the built-in default unless --manifest-url is given
  std::optional<std::filesystem::path> cache_dir;
  bool allow_local_http = false;
};

// The parser ends the process itself: help and version (exit code 0, text for standard output) or a rejected command
// line (exit code 2, the parser's message and the usage for standard error).
struct ParserExit {
  int exit_code = 0;
  std::string text;
  bool to_stderr = false;
};

// "https://" + the server host + "/client/manifest.json".
std::string default_manifest_url();

// Parses the arguments that follow the program name (UTF-8; on POSIX, paths may hold any bytes).
std::variant<Args, ParserExit> parse_args(const std::vector<std::string>& arguments);

}  // namespace kvr
