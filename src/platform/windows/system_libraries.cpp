// Windows searches a DLL that is not one of its known DLLs (kernel32, advapi32, msvcrt, normaliz...) in the program's
// folder first. winhttp.dll is the very file BepInEx's loader puts into the game folder, so an .exe placed there
// that imported WinHTTP the ordinary way would load the mod loader instead of the system's library, before main runs.
// The .exe therefore imports the DLLs that are not known DLLs (winhttp, crypt32, bcrypt) and those whose own
// dependencies are not (shell32, normaliz) through delay-load import libraries (see delay_load/), and loads each of
// them here, on first use, from the system folder only: LOAD_LIBRARY_SEARCH_SYSTEM32 also applies to the DLLs they
// import. The link-time alternative, the load configuration's DependentLoadFlags, is honoured only from Windows 10
// 1607, cannot be set through the GNU linker and is ignored by Wine, where this is tested.
#include "platform/system_libraries.h"

#include <windows.h>

#include <delayimp.h>

#include <string>

namespace kvr {
namespace {

FARPROC WINAPI load_from_system_folder(unsigned notification, PDelayLoadInfo info) {
  if (notification != dliNotePreLoadLibrary || info == nullptr || info->szDll == nullptr) return nullptr;
  // Delay-load names are the ASCII names written into the import library.
  const std::string ascii(info->szDll);
  const std::wstring name(ascii.begin(), ascii.end());
  // A null answer lets the delay-load helper load the DLL itself, which then fails: the system folder was the only
  // place to look.
  return reinterpret_cast<FARPROC>(::LoadLibraryExW(name.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
}

}  // namespace

void use_system_libraries_only() {
  // Also for every later LoadLibrary of the process and of the system's DLLs in it (Windows 8, and 7 with KB2533623).
  ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

}  // namespace kvr

// The delay-load helper (mingw-w64's, in libmingwex) asks this hook before loading a DLL. Defined in this file, which
// main pulls into the .exe by calling use_system_libraries_only(), so that the library's empty default is not linked.
extern "C" {
PfnDliHook __pfnDliNotifyHook2 = &kvr::load_from_system_folder;
}
