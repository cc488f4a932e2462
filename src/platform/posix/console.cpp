#include "platform/console.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/system_error.h"

namespace kvr {
namespace {

// Writes all of `text` to `fd`, retrying short and interrupted writes. Returns 0 or the errno of the failure.
int write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

class PosixConsole final : public Console {
 public:
  PosixConsole() {
    // A closed pipe on standard output must become a write error that the flush reports, not a silent death.
    ::signal(SIGPIPE, SIG_IGN);
  }

  ~PosixConsole() override { (void)flush(); }

  void write(std::string_view text) override {
    output_.append(text);
    if (output_.size() >= kOutputBufferSize) (void)send_output();
  }

  Result<void> flush() override {
    send_output();
    if (write_errno_ != 0) {
      const int code = write_errno_;
      write_errno_ = 0;
      return system_error(code);
    }
    return ok();
  }

  Result<std::optional<std::string>> read_line() override {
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
    send_output();
    (void)write_all(STDERR_FILENO, text);
  }

 private:
  static constexpr size_t kOutputBufferSize = 64 * 1024;

  bool send_output() {
    if (output_.empty()) return true;
    const int code = write_all(STDOUT_FILENO, output_);
    output_.clear();
    if (code != 0 && write_errno_ == 0) write_errno_ = code;
    return code == 0;
  }

  std::string output_;
  int write_errno_ = 0;  // the first write failure since the last flush
  std::string input_;
  size_t input_pos_ = 0;
  // Once standard input has ended it is not read again: a terminal would otherwise wait for a second Ctrl+D.
  bool at_end_ = false;
};

}  // namespace

std::unique_ptr<Console> make_console() { return std::make_unique<PosixConsole>(); }

}  // namespace kvr
