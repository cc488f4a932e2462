#include "platform/interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>

namespace kvr {
namespace {

constexpr std::array kStopSignals = {SIGINT, SIGTERM, SIGHUP};

// Shared with the signal handler, which may touch nothing but lock-free atomics.
static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<int> requests{0};
std::atomic<int> critical_depth{0};
// The notice's bytes, published by its length: the handler reads no byte past a length it has seen.
std::array<char, kMaxNoticeBytes> notice{};
std::atomic<std::size_t> notice_length{0};
static_assert(std::atomic<std::size_t>::is_always_lock_free);

// Async-signal-safe only: count the request, and end the process at once when it is the second one while a
// critical stretch runs; tell the first one during a stretch with write(2), which is safe here. Whatever else a stop
// needs happens on the main thread when it sees the count.
void on_stop_signal(int) {
  const int saved_errno = errno;
  const int before = requests.fetch_add(1);
  if (critical_depth.load() > 0) {
    if (before > 0) ::_exit(1);
    const std::size_t length = notice_length.load(std::memory_order_acquire);
    for (std::size_t written = 0; written < length;) {
      const ssize_t count = ::write(STDERR_FILENO, notice.data() + written, length - written);
      if (count <= 0) break;
      written += static_cast<std::size_t>(count);
    }
  }
  errno = saved_errno;
}

class PosixInterrupt final : public Interrupt {
 public:
  PosixInterrupt() {
    requests = 0;
    critical_depth = 0;
    notice_length = 0;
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
  void set_critical_notice(std::string_view text) override {
    notice_length.store(0, std::memory_order_release);
    const std::size_t length = std::min(text.size(), notice.size());
    std::copy_n(text.data(), length, notice.data());
    notice_length.store(length, std::memory_order_release);
  }

 private:
  std::array<struct sigaction, kStopSignals.size()> previous_{};
  std::array<bool, kStopSignals.size()> installed_{};
};

}  // namespace

std::unique_ptr<Interrupt> make_interrupt() { return std::make_unique<PosixInterrupt>(); }

}  // namespace kvr
