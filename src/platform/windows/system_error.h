// Turns a Windows error code into the innermost link of an error chain. Windows side only.
#pragma once

#include <windows.h>

#include "common/error.h"

namespace kvr {

// `code` must be saved right after the failed call (GetLastError(), or the status a registry call returned),
// before anything else can overwrite it. The text is the system's own, in the user's language.
Error system_error(DWORD code);

// The same for an NTSTATUS returned by the CNG functions (bcrypt.dll), which do not set the last error.
Error status_error(LONG status);

}  // namespace kvr
