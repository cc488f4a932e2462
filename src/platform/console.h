// The process's standard streams: line-by-line text output, line input and the error stream.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "platform/interrupt.h"

namespace kvr {

// Standard input that is not UTF-8 (or, on a Windows console, not valid UTF-16).
inline constexpr std::string_view kInvalidUtf8Message = "stream did not contain valid UTF-8";

// Where code below the frame writes what the player reads. Tests hand in a sink that keeps the text.
class OutputSink {
 public:
  virtual ~OutputSink() = default;
  // Writes UTF-8 text as given (line feeds are part of the text).
  virtual void write(std::string_view text) = 0;
};

class Console : public OutputSink {
 public:
  // Standard output. Text is sent on as soon as a line ends, so that the player sees each line while the next step
  // runs (a fetch, a download); text after the last line feed waits for the next line end or flush. A write failure
  // is kept and returned by the next flush.
  void write(std::string_view text) override = 0;
  // Sends what waits on. Returns the system's error for the first failed write since the last flush.
  virtual Result<void> flush() = 0;
  // Reads one line of standard input: every byte up to and including the next line feed, or up to the end of input.
  // Returns std::nullopt when the input ends before any byte (closed pipe, empty file, no standard input, Ctrl+Z
  // alone on a console line). A pipe or a file that has ended is not read again; on a terminal or a console the end
  // of input ends that read only, and the next call waits for a line again. The bytes are returned as read, not checked
  // for UTF-8 here, except where the platform must convert them itself (a Windows console), which fails with
  // kInvalidUtf8Message. A stop request ends the wait with stop_request_error() (on Windows, only while reading from a
  // console: a pipe or a file is read to its next line first).
  virtual Result<std::optional<std::string>> read_line() = 0;
  // Writes UTF-8 text to the standard error stream at once, after flushing standard output. Failures are ignored:
  // there is nowhere left to report them.
  virtual void write_error(std::string_view text) = 0;
};

// The process's console. Call once; the object owns the standard streams for the rest of the run. `interrupt` ends
// its waits for input and must outlive it.
std::unique_ptr<Console> make_console(const Interrupt& interrupt);

}  // namespace kvr
