#include "platform/interrupt.h"

#include <windows.h>

#include <atomic>

namespace kvr {
namespace {

std::atomic<int> requests{0};
std::atomic<int> critical_depth{0};

// The system runs this on a thread of its own for each console event.
BOOL WINAPI on_console_event(DWORD event) {
  const int before = requests.fetch_add(1);
  // Ended on the spot, as a power cut would: the journal restores the game folder at the next start.
  if (before > 0 && critical_depth.load() > 0) ::TerminateProcess(::GetCurrentProcess(), 1);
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

 private:
  bool installed_ = false;
};

}  // namespace

std::unique_ptr<Interrupt> make_interrupt() { return std::make_unique<WindowsInterrupt>(); }

}  // namespace kvr
