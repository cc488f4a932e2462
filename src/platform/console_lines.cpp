/*
 * Buffers standard output until line ends and cuts standard input into lines, both over a
 * caller-given Writer or Reader. LineOutput guards its pending text with a mutex and keeps the
 * first failed write until flush reports it; LineInput keeps the bytes read beyond one line for
 * the next call.
 */
#include "platform/console_lines.h"

#include <utility>

namespace kvr {

void LineOutput::write(std::string_view text) {
  std::lock_guard lock(mutex_);
  waiting_.append(text);
  // The last line feed is found, so every complete line pending goes out in one write and only the
  // unfinished tail waits.
  const std::size_t line_end = waiting_.rfind('\n');
  if (line_end != std::string::npos) {
    send(line_end + 1);
  } else if (waiting_.size() >= kBufferSize) {
    send(whole_characters_ ? complete_utf8_prefix(waiting_) : waiting_.size());
  }
}

void LineOutput::send_waiting() {
  std::lock_guard lock(mutex_);
  send(waiting_.size());
}

Result<void> LineOutput::flush() {
  std::lock_guard lock(mutex_);
  send(waiting_.size());
  if (!failure_) return ok();
  Error failure = std::move(*failure_);
  failure_.reset();
  return failure;
}

void LineOutput::send(std::size_t length) {
  // Keeps the writer from being called with no bytes, as on a flush with nothing pending.
  if (length == 0) return;
  Result<void> sent = writer_(std::string_view(waiting_).substr(0, length));
  // Erased even when the write fails, so failed bytes are dropped rather than sent again.
  waiting_.erase(0, length);
  if (!sent && !failure_) failure_ = std::move(sent.error());
}

Result<std::optional<std::string>> LineInput::read_line(const Reader& read) {
  std::string line;
  for (;;) {
    const std::size_t end = buffer_.find('\n', position_);
    if (end != std::string::npos) {
      line.append(buffer_, position_, end + 1 - position_);
      position_ = end + 1;
      return line;
    }
    line.append(buffer_, position_);
    buffer_.clear();
    position_ = 0;
    if (ended_) break;
    char chunk[4096];
    Result<std::size_t> got = read(chunk);
    // The bytes gathered into `line` are lost, since the buffer was already cleared.
    if (!got) return got.error();
    // A zero read marks the end; the next pass finds no buffered bytes and breaks out.
    if (*got == 0) ended_ = true;
    buffer_.assign(chunk, *got);
  }
  if (line.empty()) return std::optional<std::string>();
  return line;
}

std::size_t complete_utf8_prefix(std::string_view text) {
  std::size_t start = text.size();
  // Steps back over trailing continuation bytes (top bits 10), at most four of them.
  while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80) {
    --start;
  }
  if (start == 0) return text.size();
  const auto lead = static_cast<unsigned char>(text[start - 1]);
  const std::size_t needed = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  // Cuts before the lead only when fewer bytes follow it than it needs: for "a\xE2\x82" start
  // stops at 2, the lead needs 3 bytes but 2 are there, so 1 is returned.
  return text.size() - (start - 1) < needed ? start - 1 : text.size();
}

}  // namespace kvr
