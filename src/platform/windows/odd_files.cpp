/*
 * Windows versions of test helpers for unusual files: making a pipe in a folder always fails, and
 * the null device is reached as \\.\NUL.
 */
#include "platform/testing/odd_files.h"

namespace kvr {

Result<void> make_named_pipe(const std::filesystem::path&) { return Error("no named pipes in folders here"); }

std::filesystem::path null_device_path() { return L"\\\\.\\NUL"; }

}  // namespace kvr
