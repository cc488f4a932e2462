/*
 * Creates a FIFO at the path that only its owner may read and write. A failure of mkfifo comes
 * back as its errno.
 */
#include "platform/named_pipe.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/posix/system_error.h"

namespace kvr {

Result<void> make_named_pipe(const std::filesystem::path& path) {
  if (::mkfifo(path.c_str(), 0600) != 0) {
    const int code = errno;
    return system_error(code);
  }
  return ok();
}

}  // namespace kvr
