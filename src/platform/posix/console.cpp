#include "platform/console.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <span>

#include "platform/console_lines.h"
#include "platform/posix/descriptors.h"
#include "platform/posix/system_error.h"

namespace kvr {
namespace {

// A standard stream the process was started without leaves its descriptor number free, and the next file the tool
// opens would get it: the report would then be written into that file. Each closed one gets /dev/null instead, opened
// read-only so that standard output still fails its writes (EBADF) as a closed descriptor does, while standard input
// reads as ended and standard error's writes go nowhere.
void occupy_closed_streams() {
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = ::open("/dev/null", (fd == STDERR_FILENO ? O_WRONLY : O_RDONLY) | O_CLOEXEC);
    if (opened >= 0 && opened != fd) ::close(opened);
  }
}

class PosixConsole final : public Console {
 public:
  explicit PosixConsole(const Interrupt& interrupt) : interrupt_(interrupt) {
    // A closed pipe on standard output must become a write error that the flush reports, not a silent death.
    ::signal(SIGPIPE, SIG_IGN);
    occupy_closed_streams();
    terminal_input_ = ::isatty(STDIN_FILENO) == 1;
  }

  ~PosixConsole() override { (void)flush(); }

  void write(std::string_view text) override { output_.write(text); }

  Result<void> flush() override { return output_.flush(); }

  Result<std::optional<std::string>> read_line() override {
    // A terminal's end of input (Ctrl+D) ends one read only: the next question reads again and waits for its line.
    if (terminal_input_) input_.forget_end();
    return input_.read_line([this](std::span<char> buffer) { return read_input(buffer); });
  }

  void write_error(std::string_view text) override {
    output_.send_waiting();
    (void)write_all(STDERR_FILENO, text);
  }

 private:
  static Result<void> write_output(std::string_view bytes) {
    if (const int code = write_all(STDOUT_FILENO, bytes); code != 0) return system_error(code);
    return ok();
  }

  // The next bytes of standard input, 0 at its end.
  Result<std::size_t> read_input(std::span<char> buffer) {
    for (;;) {
      if (Result<void> ready = wait_for_input(); !ready) return ready.error();
      const ssize_t n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      const int code = errno;
      if (code == EINTR) continue;
      // No standard input at all reads as end of input.
      if (code == EBADF) return 0;
      return system_error(code);
    }
  }

  // Returns once standard input has bytes, its end or an error to report, or with stop_request_error() once a stop
  // is requested. The signal cuts the wait short only when it lands on this thread, and the handler restarts a
  // blocked read; so the wait is a poll that looks at the request between rounds.
  Result<void> wait_for_input() {
    for (;;) {
      if (interrupt_.requested()) return stop_request_error();
      pollfd input{STDIN_FILENO, POLLIN, 0};
      const int ready = ::poll(&input, 1, static_cast<int>(kStopCheckInterval.count()));
      // A failed poll leaves the read to report what is wrong.
      if (ready > 0 || (ready < 0 && errno != EINTR)) return ok();
    }
  }

  const Interrupt& interrupt_;
  LineOutput output_{&PosixConsole::write_output, false};
  LineInput input_;
  bool terminal_input_ = false;  // standard input is a terminal, whose end of input is per read
};

}  // namespace

std::unique_ptr<Console> make_console(const Interrupt& interrupt) { return std::make_unique<PosixConsole>(interrupt); }

}  // namespace kvr
