#include "platform/process_list.h"

#include <windows.h>

#include <tlhelp32.h>

#include <string>

#include "platform/windows/handle.h"
#include "platform/windows/system_error.h"
#include "platform/windows/wide.h"

namespace kvr {
namespace {

// Longest path QueryFullProcessImageNameW can return, in UTF-16 units.
constexpr DWORD kImagePathCapacity = 32768;

// The snapshot's file name: up to the first zero unit, or the whole field if it has none.
std::string entry_name(const PROCESSENTRY32W& entry) {
  const std::wstring_view field(entry.szExeFile, sizeof entry.szExeFile / sizeof entry.szExeFile[0]);
  return from_wide(field.substr(0, field.find(L'\0')));
}

Error last_error(const char* step) {
  const DWORD code = ::GetLastError();
  return system_error(code).context(step);
}

class WindowsProcessList final : public ProcessList {
 public:
  Result<bool> any_process(const ProcessVisitor& visit) override {
    // The process id argument is ignored for a process snapshot. The handle closes on every return below.
    UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.valid()) return last_error("creating process snapshot");
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    if (!::Process32FirstW(snapshot.get(), &entry)) return last_error("reading first process snapshot entry");
    for (;;) {
      Result<bool> answer = visit({entry.th32ProcessID, entry_name(entry), {}});
      if (!answer || *answer) return answer;
      if (!::Process32NextW(snapshot.get(), &entry)) {
        if (::GetLastError() == ERROR_NO_MORE_FILES) return false;
        return last_error("reading next process snapshot entry");
      }
    }
  }

  Result<ProgramFile> program_file(const RunningProcess& process) override {
    // Limited query is still granted for protected processes, where full query is not.
    UniqueHandle handle(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process.id));
    if (!handle.valid()) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_ACCESS_DENIED) return ProgramFile{ProgramFile::Kind::kUnknown, {}};
      // The id names no process any more: it ended between the snapshot and this look.
      if (code == ERROR_INVALID_PARAMETER) return ProgramFile{ProgramFile::Kind::kEnded, {}};
      return system_error(code);
    }
    std::wstring path(kImagePathCapacity, L'\0');
    DWORD length = kImagePathCapacity;
    if (!::QueryFullProcessImageNameW(handle.get(), 0, path.data(), &length)) {
      return ProgramFile{ProgramFile::Kind::kUnknown, {}};
    }
    path.resize(length);
    return ProgramFile{ProgramFile::Kind::kKnown, std::filesystem::path(std::move(path))};
  }
};

}  // namespace

std::unique_ptr<ProcessList> make_process_list() { return std::make_unique<WindowsProcessList>(); }

}  // namespace kvr
