// Turns a Windows error code into the innermost link of an error chain. Windows side only.
#pragma once

#include <windows.h>

#include <string>

#include "common/error.h"

namespace kvr {

// The system's description of message `id`, from the message table of `module` when one is given, else from the
// system's, without the line end that ends it there. Empty when there is none.
std::string system_message_text(DWORD id, HMODULE module = nullptr);

// `code` must be saved right after the failed call (GetLastError(), or the status a registry call returned),
// before anything else can overwrite it. The text is the system's own, in the user's language.
Error system_error(DWORD code);

// The same for an NTSTATUS returned by the CNG functions (bcrypt.dll), which do not set the last error.
Error status_error(LONG status);

}  // namespace kvr
