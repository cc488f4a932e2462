#include "platform/interrupt.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>

namespace kvr {
namespace {

std::atomic<int> requests{0};
std::atomic<int> critical_depth{0};
// The notice's bytes, published by its length: the handler reads no byte past a length it has seen.
std::array<char, kMaxNoticeBytes> notice{};
std::atomic<std::size_t> notice_length{0};

// Writes the notice to the standard error stream, console or redirected alike (the bytes are ASCII).
void tell_notice() {
  const std::size_t length = notice_length.load(std::memory_order_acquire);
  const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  if (length == 0 || error == nullptr || error == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  (void)::WriteFile(error, notice.data(), static_cast<DWORD>(length), &written, nullptr);
}

// The system runs this on a thread of its own for each console event.
BOOL WINAPI on_console_event(DWORD event) {
  const int before = requests.fetch_add(1);
  if (critical_depth.load() > 0) {
    // Ended on the spot, as a power cut would: the journal restores the game folder at the next start.
    if (before > 0) ::TerminateProcess(::GetCurrentProcess(), 1);
    tell_notice();
  }
  // Handled: the process goes on, and the main thread stops the run where it next looks.
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  // A closed window, a log-off or a shutdown: the system ends the process as soon as this returns, or once its time
  // limit has passed (about five seconds for a closed window). Not returning leaves the main thread that time to
  // finish the commit or its cleanup and to end the process itself. A commit that outlasts it is cut off there,
  // and the journal restores the game folder at the next start.
  ::Sleep(INFINITE);
  return TRUE;
}

class WindowsInterrupt final : public Interrupt {
 public:
  WindowsInterrupt() {
    requests = 0;
    critical_depth = 0;
    notice_length = 0;
    // Should it fail, the system's own handling stays: an event ends the process at once, as without this service.
    installed_ = ::SetConsoleCtrlHandler(&on_console_event, TRUE) != FALSE;
  }

  ~WindowsInterrupt() override {
    if (installed_) ::SetConsoleCtrlHandler(&on_console_event, FALSE);
  }

  WindowsInterrupt(const WindowsInterrupt&) = delete;
  WindowsInterrupt& operator=(const WindowsInterrupt&) = delete;

  bool requested() const override { return requests.load() > 0; }
  void enter_critical() override { critical_depth.fetch_add(1); }
  void leave_critical() override { critical_depth.fetch_sub(1); }
  void set_critical_notice(std::string_view text) override {
    notice_length.store(0, std::memory_order_release);
    const std::size_t length = std::min(text.size(), notice.size());
    std::copy_n(text.data(), length, notice.data());
    notice_length.store(length, std::memory_order_release);
  }

 private:
  bool installed_ = false;
};

}  // namespace

std::unique_ptr<Interrupt> make_interrupt() { return std::make_unique<WindowsInterrupt>(); }

}  // namespace kvr
