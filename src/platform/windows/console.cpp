#include "platform/console.h"

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <span>
#include <string>

#include "platform/console_lines.h"
#include "platform/windows/system_error.h"
#include "platform/windows/wide.h"

namespace kvr {
namespace {

// One standard stream: its handle (possibly absent) and whether it is a console rather than a pipe or a file.
struct Stream {
  HANDLE handle = nullptr;
  bool console = false;

  explicit Stream(DWORD which) : handle(::GetStdHandle(which)) {
    DWORD mode = 0;
    console = present() && ::GetConsoleMode(handle, &mode) != 0;
  }
  // A process started without a stream (no console, not redirected) gets NULL; a failed query gives
  // INVALID_HANDLE_VALUE. Both mean there is nothing to read or write.
  bool present() const { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }
};

// UTF-16 units per WriteConsoleW call: the console copies each call through a small shared heap, and too long a
// call fails with ERROR_NOT_ENOUGH_MEMORY.
constexpr size_t kConsoleChunk = 8192;
// UTF-16 units per ReadConsoleW call, for the same reason.
constexpr DWORD kConsoleReadChunk = 1024;

// Writes all of `text` to `stream`. Returns 0 or the error code of the failure; a stream the process was started
// without fails as a closed one does, so that a report nobody receives is not taken for a delivered one.
DWORD write_stream(const Stream& stream, std::string_view text) {
  if (!stream.present()) return ERROR_INVALID_HANDLE;
  if (stream.console) {
    // The console shows UTF-16 as given, whatever its code page; UTF-8 through WriteFile would show as the code
    // page's characters.
    const std::wstring wide = to_wide(text);
    size_t pos = 0;
    while (pos < wide.size()) {
      size_t count = std::min(kConsoleChunk, wide.size() - pos);
      if (pos + count < wide.size() && IS_HIGH_SURROGATE(wide[pos + count - 1])) --count;
      DWORD written = 0;
      if (!::WriteConsoleW(stream.handle, wide.data() + pos, static_cast<DWORD>(count), &written, nullptr)) {
        return ::GetLastError();
      }
      if (written == 0) return ERROR_WRITE_FAULT;
      pos += written;
    }
    return 0;
  }
  while (!text.empty()) {
    const DWORD count = static_cast<DWORD>(std::min<size_t>(text.size(), 1 << 20));
    DWORD written = 0;
    if (!::WriteFile(stream.handle, text.data(), count, &written, nullptr)) return ::GetLastError();
    if (written == 0) return ERROR_WRITE_FAULT;
    text.remove_prefix(written);
  }
  return 0;
}

class WindowsConsole final : public Console {
 public:
  explicit WindowsConsole(const Interrupt& interrupt)
      : interrupt_(interrupt), in_(STD_INPUT_HANDLE), out_(STD_OUTPUT_HANDLE), err_(STD_ERROR_HANDLE) {}

  ~WindowsConsole() override { (void)flush(); }

  void write(std::string_view text) override { output_.write(text); }

  Result<void> flush() override { return output_.flush(); }

  Result<std::optional<std::string>> read_line() override {
    if (!in_.present()) return std::optional<std::string>();
    if (in_.console) return read_console_line();
    return byte_input_.read_line([this](std::span<char> buffer) { return read_bytes(buffer); });
  }

  void write_error(std::string_view text) override {
    output_.send_waiting();
    (void)write_stream(err_, text);
  }

 private:
  Result<void> write_output(std::string_view bytes) const {
    if (const DWORD code = write_stream(out_, bytes); code != 0) return system_error(code);
    return ok();
  }

  // A console line arrives as UTF-16 with "\r\n" at its end, possibly over several reads. The player's end of input
  // (Ctrl+Z) ends one line only: the next question reads the console again and waits for its line.
  Result<std::optional<std::string>> read_console_line() {
    std::wstring line;
    for (;;) {
      const size_t end = console_input_.find(L'\n');
      if (end != std::wstring::npos) {
        line.append(console_input_, 0, end + 1);
        console_input_.erase(0, end + 1);
        break;
      }
      line += console_input_;
      console_input_.clear();
      if (interrupt_.requested()) return stop_request_error();
      wchar_t chunk[kConsoleReadChunk];
      // Ctrl+C during the read returns success with nothing read and ERROR_OPERATION_ABORTED; the count starts
      // at a value no read can give, to tell that case from a cancelled call.
      DWORD count = static_cast<DWORD>(-1);
      ::SetLastError(ERROR_SUCCESS);
      if (!::ReadConsoleW(in_.handle, chunk, kConsoleReadChunk, &count, nullptr)) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_OPERATION_ABORTED) {
          if (stop_follows_abort()) return stop_request_error();
          continue;
        }
        return system_error(code);
      }
      if (count == 0 && ::GetLastError() == ERROR_OPERATION_ABORTED) {
        if (stop_follows_abort()) return stop_request_error();
        continue;
      }
      if (count == 0 || count == static_cast<DWORD>(-1)) break;
      console_input_.assign(chunk, count);
    }
    // The console does not turn Ctrl+Z into end of input: a line that starts with it is the player closing input.
    if (line.empty() || line.front() == L'\x1A') return std::optional<std::string>();
    return to_utf8_strict(line);
  }

  // A read aborted by Ctrl+C or Ctrl+Break returns on this thread while the handler runs on a thread the system
  // starts for the event: the request may be recorded a moment after the read returned. An abort that no request
  // follows is a plain interruption, and the read is made again.
  bool stop_follows_abort() const {
    constexpr int kRounds = 10;
    for (int round = 0; round < kRounds && !interrupt_.requested(); ++round) {
      ::Sleep(static_cast<DWORD>(kStopCheckInterval.count()));
    }
    return interrupt_.requested();
  }

  // The next bytes of a pipe or a file, which are passed on as read; 0 at its end.
  Result<std::size_t> read_bytes(std::span<char> buffer) {
    if (interrupt_.requested()) return stop_request_error();
    DWORD count = 0;
    if (!::ReadFile(in_.handle, buffer.data(), static_cast<DWORD>(buffer.size()), &count, nullptr)) {
      const DWORD code = ::GetLastError();
      // The writer closing its end of a pipe is the end of input, not a failure.
      if (code != ERROR_BROKEN_PIPE && code != ERROR_HANDLE_EOF) return system_error(code);
      count = 0;
    }
    return static_cast<std::size_t>(count);
  }

  // Console input must be valid UTF-16; an unpaired surrogate is refused rather than replaced.
  static Result<std::optional<std::string>> to_utf8_strict(const std::wstring& line) {
    const int length = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, line.data(), static_cast<int>(line.size()),
                                             nullptr, 0, nullptr, nullptr);
    if (length == 0) return Error(std::string(kInvalidUtf8Message));
    std::string text(static_cast<size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, line.data(), static_cast<int>(line.size()), text.data(),
                          length, nullptr, nullptr);
    return std::optional<std::string>(std::move(text));
  }

  const Interrupt& interrupt_;
  Stream in_;
  Stream out_;
  Stream err_;
  // Long lines go out in whole characters: the console converts each part alone.
  LineOutput output_{[this](std::string_view bytes) { return write_output(bytes); }, true};
  std::wstring console_input_;
  // A pipe or a file that has ended is not read again.
  LineInput byte_input_;
};

}  // namespace

std::unique_ptr<Console> make_console(const Interrupt& interrupt) {
  return std::make_unique<WindowsConsole>(interrupt);
}

}  // namespace kvr
