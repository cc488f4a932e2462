// A console for tests: answers come from a string, output and error text are kept for inspection.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/console.h"
#include "platform/testing/fake_interrupt.h"

namespace kvr {

class FakeConsole final : public Console {
 public:
  explicit FakeConsole(std::string input = {}) : input_(std::move(input)) {}

  void write(std::string_view text) override { out += text; }
  Result<void> flush() override {
    ++flushes;
    if (fail_flush) return Error(OsError{32, "Broken pipe", false});
    return ok();
  }
  Result<std::optional<std::string>> read_line() override {
    ++reads;
    if (stop_while_reading != nullptr) {
      stop_while_reading->request();
      return stop_request_error();
    }
    if (pos_ >= input_.size()) return std::optional<std::string>();
    const size_t end = input_.find('\n', pos_);
    const size_t next = end == std::string::npos ? input_.size() : end + 1;
    std::string line = input_.substr(pos_, next - pos_);
    pos_ = next;
    return std::optional<std::string>(std::move(line));
  }
  void write_error(std::string_view text) override { err += text; }

  std::string out;  // everything written to standard output
  std::string err;  // everything written to standard error
  int flushes = 0;
  int reads = 0;  // calls of read_line, ended input included
  bool fail_flush = false;
  // When set, a read waits for the player, who stops the run instead of answering, as the real console reports it.
  FakeInterrupt* stop_while_reading = nullptr;

 private:
  std::string input_;
  size_t pos_ = 0;
};

}  // namespace kvr
