// Test support: a named pipe (FIFO) in a folder, a kind of file that POSIX folders can hold and Windows folders cannot.
// Linked only into test binaries.
#pragma once

#include <filesystem>

#include "common/error.h"

namespace kvr {

// Creates a named pipe at `path`, which must not exist (POSIX mkfifo). Fails with the system's error; on Windows
// always, with ERROR_NOT_SUPPORTED, so that a test can skip what the system cannot hold.
Result<void> make_named_pipe(const std::filesystem::path& path);

}  // namespace kvr
