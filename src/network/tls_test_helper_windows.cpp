/*
 * Under Wine, runs start.exe with /unix to launch python3 with the script and the folder on the
 * Unix side. It waits only for start.exe to end and returns an object that tracks nothing further.
 * Outside Wine nothing starts and `why` explains it.
 */
#include <windows.h>

#include "network/tls_test_helper.h"
#include "platform/windows/wide.h"

namespace kvr {
namespace {

// Wine's ntdll exports wine_get_version, so finding that export marks a Wine run.
bool under_wine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Wine's start.exe has launched the Unix process and ended; the helper ends by itself once told to stop.
class UnixSideProcess final : public TlsTestServerProcess {};

}  // namespace

std::unique_ptr<TlsTestServerProcess> start_tls_test_server(const std::string& script, const std::string& folder,
                                                            std::string& why) {
  if (!under_wine()) {
    why = "the HTTPS test servers run on the Unix side of Wine";
    return nullptr;
  }
  // Both paths are quoted so that spaces stay inside one argument; CreateProcessW needs a writable
  // command line, hence the mutable wstring passed through data().
  std::wstring command =
      L"start.exe /unix /usr/bin/env python3 \"" + to_wide(script) + L"\" \"" + to_wide(folder) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    why = "CreateProcessW start.exe failed with " + std::to_string(::GetLastError());
    return nullptr;
  }
  ::WaitForSingleObject(process.hProcess, INFINITE);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return std::make_unique<UnixSideProcess>();
}

bool request_withheld_from_refused_server() { return !under_wine(); }

}  // namespace kvr
