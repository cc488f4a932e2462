// The line handling that both consoles share: standard output sent on at each line end with its first write failure
// kept for the next flush, and standard input cut into lines.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/error.h"

namespace kvr {

// What waits for standard output. Text is sent on as soon as a line ends; text after the last line feed waits for the
// next line end or flush, unless it grows past kBufferSize, when it goes out in parts. Safe to use from several threads
// (a file operation that waits for a held file tells the player so from the thread it runs on).
class LineOutput {
 public:
  // Writes all of the bytes given to the stream, or fails with the system's error.
  using Writer = std::function<Result<void>(std::string_view)>;

  static constexpr std::size_t kBufferSize = 64 * 1024;

  // With `whole_characters`, a part is never cut inside a UTF-8 sequence (a console converts each part alone).
  LineOutput(Writer writer, bool whole_characters) : writer_(std::move(writer)), whole_characters_(whole_characters) {}

  void write(std::string_view text);
  // Sends all that waits; a failure is kept for the next flush.
  void send_waiting();
  // Sends all that waits. Returns the first write failure since the last flush, and forgets it.
  Result<void> flush();

 private:
  // Sends the first `length` bytes of what waits; after a failure they are dropped, not retried.
  void send(std::size_t length);

  Writer writer_;
  bool whole_characters_;
  std::string waiting_;
  std::optional<Error> failure_;  // the first write failure since the last flush
  std::mutex mutex_;
};

// Standard input's bytes, cut into lines. A stream that has ended is not read again until forget_end().
class LineInput {
 public:
  // Reads the next bytes of the stream into the buffer: how many, 0 at the end of input; or fails.
  using Reader = std::function<Result<std::size_t>(std::span<char>)>;

  // Every byte up to and including the next line feed, or up to the end of input; bytes after the line feed wait
  // for the next call. std::nullopt when the input ends before any byte. Errors of `read` are returned unchanged;
  // the bytes of a line read until then are lost.
  Result<std::optional<std::string>> read_line(const Reader& read);

  // For a terminal or a console, whose end of input ends one read only: the next read_line reads again.
  void forget_end() { ended_ = false; }

 private:
  std::string buffer_;
  std::size_t position_ = 0;  // where the bytes not yet handed out start in buffer_
  bool ended_ = false;
};

// The length of the longest prefix of `text` that does not end inside a UTF-8 sequence.
std::size_t complete_utf8_prefix(std::string_view text);

}  // namespace kvr
