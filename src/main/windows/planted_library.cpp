// A stand-in for a DLL that someone put beside the .exe under a system DLL's name (a mod loader's winhttp.dll): it
// leaves a file named after itself with ".loaded" added the moment any process loads it. Built for the tests only.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  wchar_t path[32768];
  const DWORD length = ::GetModuleFileNameW(instance, path, 32768 - 8);
  if (length == 0 || length >= 32768 - 8) return TRUE;
  const wchar_t suffix[] = L".loaded";
  for (DWORD i = 0; i < sizeof suffix / sizeof suffix[0]; ++i) path[length + i] = suffix[i];
  const HANDLE mark = ::CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (mark != INVALID_HANDLE_VALUE) ::CloseHandle(mark);
  return TRUE;
}

// An entry point for rundll32, which the tests use to load the DLL on purpose.
extern "C" __declspec(dllexport) void CALLBACK mark(HWND, HINSTANCE, LPSTR, int) {}
