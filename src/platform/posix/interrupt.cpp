#include "platform/interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstddef>

namespace kvr {
namespace {

constexpr std::array kStopSignals = {SIGINT, SIGTERM, SIGHUP};

// Shared with the signal handler, which may touch nothing but lock-free atomics.
static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<int> requests{0};
std::atomic<int> critical_depth{0};

// Async-signal-safe only: count the request, and end the process at once when it is the second one while a
// critical stretch runs. Whatever else a stop needs happens on the main thread when it sees the count.
void on_stop_signal(int) {
  const int before = requests.fetch_add(1);
  if (before > 0 && critical_depth.load() > 0) ::_exit(1);
}

class PosixInterrupt final : public Interrupt {
 public:
  PosixInterrupt() {
    requests = 0;
    critical_depth = 0;
    struct sigaction action {};
    action.sa_handler = &on_stop_signal;
    // One handler at a time: a second signal waits for the first to be counted.
    ::sigemptyset(&action.sa_mask);
    for (const int signal : kStopSignals) ::sigaddset(&action.sa_mask, signal);
    // Interrupted system calls resume: a request must not turn a copy in the middle of the commit (a slow device, a
    // pipe) into a failure. The waits that must notice a request look at the count themselves.
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < kStopSignals.size(); ++i) {
      struct sigaction current {};
      // Whoever started us ignoring the signal (nohup, a background job) meant it to pass us by.
      if (::sigaction(kStopSignals[i], nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
      installed_[i] = ::sigaction(kStopSignals[i], &action, &previous_[i]) == 0;
    }
  }

  ~PosixInterrupt() override {
    for (std::size_t i = 0; i < kStopSignals.size(); ++i) {
      if (installed_[i]) ::sigaction(kStopSignals[i], &previous_[i], nullptr);
    }
  }

  PosixInterrupt(const PosixInterrupt&) = delete;
  PosixInterrupt& operator=(const PosixInterrupt&) = delete;

  bool requested() const override { return requests.load() > 0; }
  void enter_critical() override { critical_depth.fetch_add(1); }
  void leave_critical() override { critical_depth.fetch_sub(1); }

 private:
  std::array<struct sigaction, kStopSignals.size()> previous_{};
  std::array<bool, kStopSignals.size()> installed_{};
};

}  // namespace

std::unique_ptr<Interrupt> make_interrupt() { return std::make_unique<PosixInterrupt>(); }

}  // namespace kvr
