/*
 * On Windows the script can only run through Wine, whose start.exe with /unix launches python3 on
 * the Unix side; outside Wine nothing starts and `why` says so.
 */
#include <windows.h>

#include "network/testing/tls_test_helper.h"

namespace kvr {
namespace {

// Wine's ntdll exports wine_get_version, so finding that export marks a Wine run.
bool under_wine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace

// Wine's start.exe launches the Unix process and ends; what is returned is start.exe.
std::unique_ptr<ChildProcess> start_tls_test_server(const std::string& script, const std::string& folder,
                                                    std::string& why) {
  if (!under_wine()) {
    why = "the HTTPS test servers run on the Unix side of Wine";
    return nullptr;
  }
  Result<std::unique_ptr<ChildProcess>> process =
      start_child_process("start.exe", {"/unix", "/usr/bin/env", "python3", script, folder});
  if (!process) {
    why = "start.exe did not start: " + process.error().to_string();
    return nullptr;
  }
  return std::move(*process);
}

bool request_withheld_from_refused_server() { return !under_wine(); }

}  // namespace kvr
