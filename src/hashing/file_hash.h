// SHA-256 digests of files, and the rule by which a computed digest is compared with one the server names.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "platform/file_reader.h"

namespace kvr {

// The SHA-256 of the whole file at `path` as 64 lower-case hexadecimal characters, read in one pass through a fixed
// 64 KiB buffer. A failed open is "Lecture de " + path over the system's error; a failed read is the system's error
// alone. A file that changes size while read is hashed as far as the reads went, without error. `stop`, when given, is
// asked before the open and before each block: once it answers true the hash ends with stop_request_error(), so a
// file of any size is left within one block of the request.
Result<std::string> sha256_file(FileReader& reader, const std::filesystem::path& path,
                                const std::function<bool()>& stop = {});

// The SHA-256 of `bytes` in memory, written as sha256_file writes it (tests and small texts).
std::string sha256_text(std::string_view bytes);

// True when both texts have the same length and are equal once ASCII letters A-Z are folded to a-z on both sides.
// Nothing else is folded or trimmed.
bool digest_matches(std::string_view expected, std::string_view computed);

}  // namespace kvr
