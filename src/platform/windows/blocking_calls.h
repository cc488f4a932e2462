// A thread for blocking calls that the calling thread may stop waiting for. Windows side only.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/interrupt.h"

namespace kvr {

// Runs blocking calls one at a time on a thread of its own, so that the calling thread can stop waiting for one:
// at a deadline or on a stop request. A call that the caller stopped waiting for is left to its thread, which ends
// when the call returns; the call must therefore share (not borrow) everything it uses. The HTTP transport makes
// its WinHTTP calls through it: closing the request ends a left call on Windows, while Wine's WinHTTP lets it run to
// its own time limit.
class BlockingCalls {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Outcome { kDone, kExpired, kStopped };

  BlockingCalls() : shared_(std::make_shared<Shared>()), thread_([shared = shared_] { serve(*shared); }) {}
  BlockingCalls(const BlockingCalls&) = delete;
  BlockingCalls& operator=(const BlockingCalls&) = delete;
  ~BlockingCalls() {
    {
      std::lock_guard lock(shared_->mutex);
      shared_->closing = true;
    }
    shared_->changed.notify_all();
    if (abandoned_) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }

  // Runs `call` on the thread and waits for it until `deadline` (time_point::max(): no deadline) or a stop
  // request of `interrupt` (may be null). After kExpired or kStopped the call may still be running, and no other
  // may be made. `call` must own (share) everything it touches.
  Outcome run(std::function<void()> call, Clock::time_point deadline, const Interrupt* interrupt) {
    std::unique_lock lock(shared_->mutex);
    shared_->call = std::move(call);
    shared_->done = false;
    shared_->changed.notify_all();
    for (;;) {
      if (shared_->done) return Outcome::kDone;
      if (interrupt != nullptr && interrupt->requested()) return leave(Outcome::kStopped);
      const Clock::time_point now = Clock::now();
      if (now >= deadline) return leave(Outcome::kExpired);
      const Clock::time_point until = interrupt != nullptr ? std::min(deadline, now + kStopCheckInterval) : deadline;
      if (until == Clock::time_point::max()) {
        shared_->changed.wait(lock);
      } else {
        shared_->changed.wait_until(lock, until);
      }
    }
  }

 private:
  // Called with the lock held. A call the thread has not taken yet is not made at all.
  Outcome leave(Outcome outcome) {
    shared_->call = nullptr;
    abandoned_ = true;
    return outcome;
  }

  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::function<void()> call;  // the next call to make; empty once taken
    bool done = true;
    bool closing = false;
  };

  static void serve(Shared& shared) {
    std::unique_lock lock(shared.mutex);
    for (;;) {
      shared.changed.wait(lock, [&shared] { return shared.call || shared.closing; });
      if (!shared.call) return;
      std::function<void()> call = std::move(shared.call);
      shared.call = nullptr;
      lock.unlock();
      call();
      call = nullptr;
      lock.lock();
      shared.done = true;
      shared.changed.notify_all();
    }
  }

  std::shared_ptr<Shared> shared_;
  bool abandoned_ = false;
  std::thread thread_;  // last: started once every member above is ready
};

}  // namespace kvr
