// The player's request to stop the run: Ctrl+C, Ctrl+Break or closing the console window on Windows; SIGINT,
// SIGTERM or SIGHUP on POSIX. The system's handler only records the request; the run notices it where it waits or
// loops, and ends through its ordinary error path, so that its temporary files and folders go with their owners.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string_view>

#include "common/error.h"

namespace kvr {

// How often a wait that the system does not cut short for a request (the network, the console) looks at it.
inline constexpr std::chrono::milliseconds kStopCheckInterval{100};

class Interrupt {
 public:
  virtual ~Interrupt() = default;

  // True once a stop was requested, and from then on. Safe to ask from any thread, and cheap enough for every pass
  // of a copy or download loop.
  virtual bool requested() const = 0;

  // Marks a stretch that must run to its end once begun (the commit, a restore): a request that comes meanwhile
  // stays recorded but nothing in the stretch looks at it; a second request while it runs ends the process at once
  // with exit code 1 (the journal restores the game folder at the next start). Use CriticalSection rather than
  // calling these; stretches may nest.
  virtual void enter_critical() = 0;
  virtual void leave_critical() = 0;

  // Text that the system's handler writes to the standard error stream at once when the first request arrives
  // while a critical stretch runs, so that the player learns that the run finishes its stretch first and that a
  // second request ends it. Bytes as given (kept to ASCII by the caller: it goes out without conversion); at most
  // kMaxNoticeBytes, longer text is cut. Set it from the main thread before the stretches begin; empty writes
  // nothing. A stop that no system handler feeds (one a run derives from another) has nothing to write it with.
  virtual void set_critical_notice(std::string_view text) { static_cast<void>(text); }
};

inline constexpr std::size_t kMaxNoticeBytes = 255;

// One critical stretch of `interrupt`, from construction to destruction. The Interrupt must outlive it.
class CriticalSection {
 public:
  explicit CriticalSection(Interrupt& interrupt) : interrupt_(interrupt) { interrupt_.enter_critical(); }
  ~CriticalSection() { interrupt_.leave_critical(); }
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

 private:
  Interrupt& interrupt_;
};

// The error with which a wait of this layer ends once a stop was requested. It says nothing to the player: the caller
// that owns the run's message tells it from other failures with is_stop_request() and words it.
Error stop_request_error();
bool is_stop_request(const Error& error);

// Takes over the process's stop requests for the lifetime of the returned object (the previous handling comes back
// when it is destroyed). Call from the main thread, once at a time. A signal that the process was started with
// ignored (nohup, a background job) stays ignored; on Windows, Ctrl+C stays off for a process started with it off.
// Windows: a closed console window, a log-off or a shutdown give the process a few seconds before the system ends
// it; the handler holds the process open meanwhile, so that the main thread can finish the commit or its cleanup
// and exit by itself.
std::unique_ptr<Interrupt> make_interrupt();

}  // namespace kvr
