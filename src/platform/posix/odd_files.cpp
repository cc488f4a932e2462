/*
 * Creates owner-only FIFOs through mkfifo, reporting errno on failure, and names /dev/null as the
 * null device path.
 */
#include "platform/testing/odd_files.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/posix/system_error.h"

namespace kvr {

Result<void> make_named_pipe(const std::filesystem::path& path) {
  if (::mkfifo(path.c_str(), 0600) != 0) return system_error(errno);
  return ok();
}

std::filesystem::path null_device_path() { return "/dev/null"; }

}  // namespace kvr
