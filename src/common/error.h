// Error values: a chain of messages, outermost first, ending where there is one in the operating system's error.
// Every operation that can fail returns Result<T>; only the main frame prints an error, once.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kvr {

// An error reported by the operating system: its code and its own description of it.
struct OsError {
  int code = 0;
  std::string text;
  // Set by the platform layer, which alone knows which codes mean "no such file or folder".
  bool not_found = false;
};

class [[nodiscard]] Error {
 public:
  // A new error with a fixed message.
  explicit Error(std::string message);
  // A new error made of the system's error alone (platform layer only).
  explicit Error(OsError os_error);

  // Puts `message` in front of the chain: what the caller was doing, and on which path or item.
  Error&& context(std::string message) &&;
  Error& context(std::string message) &;

  // Messages from the outermost to the innermost; the OS error, if any, comes after the last of them.
  const std::vector<std::string>& messages() const { return messages_; }
  const std::optional<OsError>& os_error() const { return os_error_; }

  // True when the innermost cause is the system saying that a file or folder does not exist.
  bool is_not_found() const { return os_error_ && os_error_->not_found; }

  // The chain as the player reads it: messages joined by ": ", an OS error written as its text,
  // " (os error ", its code and ")".
  std::string to_string() const;

 private:
  std::vector<std::string> messages_;  // outermost first
  std::optional<OsError> os_error_;
};

// A value or the error that prevented it. Marked [[nodiscard]] so that a dropped error is a warning.
template <typename T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Result(std::expected<T, Error>&& other) : std::expected<T, Error>(std::move(other)) {}
  Result(Error error) : std::expected<T, Error>(std::unexpect, std::move(error)) {}
};

// The success value of Result<void>.
inline Result<void> ok() { return {}; }

}  // namespace kvr
