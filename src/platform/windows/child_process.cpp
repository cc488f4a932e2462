#include "platform/testing/child_process.h"

#include <windows.h>

#include "platform/windows/handle.h"
#include "platform/windows/system_error.h"
#include "platform/windows/wide.h"

namespace kvr {
namespace {

class WindowsChildProcess final : public ChildProcess {
 public:
  WindowsChildProcess(UniqueHandle process, DWORD id) : process_(std::move(process)), id_(id) {}
  ~WindowsChildProcess() override {
    ::TerminateProcess(process_.get(), 1);
    ::WaitForSingleObject(process_.get(), INFINITE);
  }
  std::uint32_t id() const override { return id_; }

 private:
  UniqueHandle process_;
  DWORD id_;
};

}  // namespace

Result<std::unique_ptr<ChildProcess>> start_child_process(const std::filesystem::path& program,
                                                          const std::vector<std::string>& arguments,
                                                          const std::vector<std::string>& environment) {
  if (!environment.empty()) return Error("environment entries are not supported here");
  // Test arguments hold no quote, so plain quoting is enough for the command-line parser of the child.
  std::wstring command_line = L"\"" + program.native() + L"\"";
  for (const std::string& argument : arguments) command_line += L" \"" + to_wide(argument) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // With no application name, the system takes the first word of the command line and searches for it.
  const wchar_t* application = program.has_parent_path() ? program.c_str() : nullptr;
  if (!::CreateProcessW(application, command_line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                        &startup, &info)) {
    return system_error(::GetLastError());
  }
  ::CloseHandle(info.hThread);
  return std::unique_ptr<ChildProcess>(
      std::make_unique<WindowsChildProcess>(UniqueHandle(info.hProcess), info.dwProcessId));
}

}  // namespace kvr
