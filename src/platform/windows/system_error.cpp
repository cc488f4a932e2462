#include "platform/windows/system_error.h"

#include <string>

#include "common/utf8.h"

namespace kvr {

std::string system_message_text(DWORD id, HMODULE module) {
  wchar_t* buffer = nullptr;
  const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                      (module != nullptr ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM);
  // With ALLOCATE_BUFFER the buffer argument is really the address of a pointer.
  DWORD length = ::FormatMessageW(flags, module, id, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length == 0 || buffer == nullptr) return {};
  // System messages end with "\r\n"; the error line adds its own ending.
  while (length > 0 && (buffer[length - 1] == L'\r' || buffer[length - 1] == L'\n' || buffer[length - 1] == L' ')) {
    --length;
  }
  std::string text = utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(buffer), length));
  ::LocalFree(buffer);
  return text;
}

Error system_error(DWORD code) {
  std::string text = system_message_text(code);
  if (text.empty()) text = "unknown system error";
  const bool not_found = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
  return Error(OsError{static_cast<int>(code), std::move(text), not_found});
}

Error status_error(LONG status) {
  // NTSTATUS texts live in ntdll's message table, which every process has loaded.
  std::string text = system_message_text(static_cast<DWORD>(status), ::GetModuleHandleW(L"ntdll.dll"));
  if (text.empty()) text = "unknown system status";
  return Error(OsError{static_cast<int>(status), std::move(text), false});
}

}  // namespace kvr
