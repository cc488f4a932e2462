// Files that another program holds open for a moment: an antivirus scanner reading a file just written, an editor, a
// second run of the tool reading the same cache.
#pragma once

#include <filesystem>
#include <functional>

namespace kvr {

// Told, once per wait, that an operation on `file` has waited a while for another program to let go of the
// file and goes on waiting. May be called from any thread that uses the file system or the file reader; the wording
// for the player belongs to the caller. An empty function is told nothing.
using HeldFileNotice = std::function<void(const std::filesystem::path& file)>;

}  // namespace kvr
