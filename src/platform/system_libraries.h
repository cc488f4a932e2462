// Where the process takes the system's libraries from.
#pragma once

namespace kvr {

// Windows: from now on every DLL the process loads (the system's own, which the .exe loads on first use, and the
// DLLs they load in turn) comes from the system folder only, never from the program's folder or the current one, where
// a game's mod loader puts a winhttp.dll of its own. Call first thing in main, before anything that could load a DLL.
// POSIX: nothing to do; the dynamic linker searches only the system's library paths.
void use_system_libraries_only();

}  // namespace kvr
