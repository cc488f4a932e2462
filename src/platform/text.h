// Conversions between the tool's UTF-8 text and the system's own strings (paths, command line).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kvr {

// A path as the player reads it, always UTF-8. POSIX: the bytes unchanged where they are UTF-8, U+FFFD for each
// maximal ill-formed subsequence. Windows: UTF-16 converted, with U+FFFD for unpaired surrogates. Control characters
// are kept: a message that quotes the path passes it through safe_text.
std::string display_path(const std::filesystem::path& path);

// The path named by UTF-8 text. POSIX: the bytes unchanged. Windows: converted to UTF-16.
std::filesystem::path path_from_utf8(std::string_view text);

// The process's arguments after the program name, in UTF-8 (POSIX: the bytes as given; Windows: the UTF-16 command
// line converted, with U+FFFD for unpaired surrogates).
std::vector<std::string> command_line_arguments(int argc, char** argv);

}  // namespace kvr
