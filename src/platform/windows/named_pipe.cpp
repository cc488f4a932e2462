#include "platform/named_pipe.h"

#include <windows.h>

#include "platform/windows/system_error.h"

namespace kvr {

// Windows pipes live in their own namespace (\\.\pipe\), never in a folder of the file system.
Result<void> make_named_pipe(const std::filesystem::path&) { return system_error(ERROR_NOT_SUPPORTED); }

}  // namespace kvr
