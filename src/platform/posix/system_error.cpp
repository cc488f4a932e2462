#include "platform/posix/system_error.h"

#include <cerrno>
#include <cstring>

namespace kvr {

Error system_error(int code) {
  // GNU strerror_r returns the text, which may or may not live in the buffer.
  char buffer[256];
  const char* text = strerror_r(code, buffer, sizeof buffer);
  return Error(OsError{code, text, code == ENOENT || code == ENOTDIR});
}

}  // namespace kvr
