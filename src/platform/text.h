// Conversions between the tool's UTF-8 text and the system's own strings (paths, command line).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/safe_text.h"

namespace kvr {

// A path as the player reads it, always UTF-8. POSIX: the bytes unchanged where they are UTF-8, U+FFFD for each
// maximal ill-formed subsequence. Windows: UTF-16 converted, with U+FFFD for unpaired surrogates. Control characters
// are kept: a message that quotes the path passes it through safe_text.
std::string display_path(const std::filesystem::path& path);

// A path as a message quotes it: display_path passed through safe_text, so that a file name can neither drive the
// terminal nor break the line it sits in.
inline std::string safe_path_text(const std::filesystem::path& path) { return safe_text(display_path(path)); }

// Whether two spellings of one path may differ in the letter case of A-Z and in "/" against "\": true on Windows,
// whose file systems take both for the same; false on POSIX, where "Lib" and "lib" are two folders and "\" is a
// character of a name.
bool paths_fold_ascii_case();

// The path named by UTF-8 text. POSIX: the bytes unchanged. Windows: converted to UTF-16.
std::filesystem::path path_from_utf8(std::string_view text);

// The process's arguments after the program name, as UTF-8 where they are valid text. POSIX: the bytes as given.
// Windows: the UTF-16 command line, split as the C runtime splits it, with each unpaired surrogate kept in its
// three-byte form (utf16_to_wtf8), so that such an argument fails every check for valid UTF-8 as invalid bytes do on
// POSIX, and a path keeps exactly what was typed.
std::vector<std::string> command_line_arguments(int argc, char** argv);

// The path named by a command-line argument (or part of one) from command_line_arguments. POSIX: the bytes
// unchanged. Windows: the exact UTF-16 units of the command line.
std::filesystem::path path_from_argument(std::string_view argument);

}  // namespace kvr
