#include "platform/console.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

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

  void write(std::string_view text) override {
    output_.append(text);
    const size_t line_end = output_.rfind('\n');
    if (line_end != std::string::npos) {
      send_output(line_end + 1);
    } else if (output_.size() >= kOutputBufferSize) {
      send_output(output_.size());
    }
  }

  Result<void> flush() override {
    send_output(output_.size());
    if (write_errno_ != 0) {
      const int code = write_errno_;
      write_errno_ = 0;
      return system_error(code);
    }
    return ok();
  }

  Result<std::optional<std::string>> read_line() override {
    // A terminal's end of input (Ctrl+D) ends one read only: the next question reads again and waits for its line.
    if (terminal_input_) at_end_ = false;
    std::string line;
    for (;;) {
      // Bytes after the line feed stay in the buffer for the next question.
      const size_t end = input_.find('\n', input_pos_);
      if (end != std::string::npos) {
        line.append(input_, input_pos_, end + 1 - input_pos_);
        input_pos_ = end + 1;
        return line;
      }
      line.append(input_, input_pos_);
      input_.clear();
      input_pos_ = 0;
      if (at_end_) break;
      if (Result<void> ready = wait_for_input(); !ready) return ready.error();
      char chunk[4096];
      const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
      if (n < 0) {
        if (errno == EINTR) continue;
        const int code = errno;
        // No standard input at all reads as end of input.
        if (code == EBADF) {
          at_end_ = true;
          continue;
        }
        return system_error(code);
      }
      if (n == 0) at_end_ = true;
      input_.assign(chunk, static_cast<size_t>(n));
    }
    if (line.empty()) return std::optional<std::string>();
    return line;
  }

  void write_error(std::string_view text) override {
    send_output(output_.size());
    (void)write_all(STDERR_FILENO, text);
  }

 private:
  // Returns once standard input has bytes, its end or an error to report, or with interrupted_error() once a stop
  // is requested. The signal cuts the wait short only when it lands on this thread, and the handler restarts a
  // blocked read; so the wait is a poll that looks at the request between rounds.
  Result<void> wait_for_input() {
    for (;;) {
      if (Result<void> going_on = check_interrupt(interrupt_); !going_on) return going_on;
      pollfd input{STDIN_FILENO, POLLIN, 0};
      const int ready = ::poll(&input, 1, static_cast<int>(kStopCheckInterval.count()));
      // A failed poll leaves the read to report what is wrong.
      if (ready > 0 || (ready < 0 && errno != EINTR)) return ok();
    }
  }

  // A line longer than this goes out in parts rather than growing without bound.
  static constexpr size_t kOutputBufferSize = 64 * 1024;

  // Writes the first `length` bytes of what waits; after a failure they are dropped, not retried.
  void send_output(size_t length) {
    if (length == 0) return;
    const int code = write_all(STDOUT_FILENO, std::string_view(output_).substr(0, length));
    output_.erase(0, length);
    if (code != 0 && write_errno_ == 0) write_errno_ = code;
  }

  const Interrupt& interrupt_;
  std::string output_;
  int write_errno_ = 0;  // the first write failure since the last flush
  std::string input_;
  size_t input_pos_ = 0;
  // Set when a read found the end of input: a pipe or a file is not read again after that.
  bool at_end_ = false;
  bool terminal_input_ = false;  // standard input is a terminal, whose end of input is per read
};

}  // namespace

std::unique_ptr<Console> make_console(const Interrupt& interrupt) { return std::make_unique<PosixConsole>(interrupt); }

}  // namespace kvr
