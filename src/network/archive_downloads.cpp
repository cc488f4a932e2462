/*
 * Runs ensure_archive for a list of packages on a pool of worker threads, while take() hands out
 * lines and results strictly in list order. Workers claim indices through next_ under mutex_. Each
 * one's lines gather in its Slot through a SlotSink until take() copies them to the caller's sink.
 * changed_ wakes every waiter whenever text, a result or limit_ changes. limit_ only shrinks,
 * through cancel_after after a failure or in the destructor: slots from limit_ on that no worker
 * has claimed never start, and those still waiting on a twin end with stop_request_error(). With
 * no worker thread at all, take() runs ensure_archive itself on the caller's thread.
 */
#include "network/archive_downloads.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "common/ascii.h"
#include "network/archive_cache.h"
#include "platform/interrupt.h"

namespace kvr {

// A stop of one download that the player did not ask for: the run will not use its archive.
class ArchiveDownloads::CancelFlag final : public Interrupt {
 public:
  // Polled from a download thread while set() runs on another; the acquire/release pair orders
  // what was written before set() ahead of what the poller does after seeing true.
  bool requested() const override { return set_.load(std::memory_order_acquire); }
  // No section needs shielding from this flag, so entering and leaving one do nothing.
  void enter_critical() override {}
  void leave_critical() override {}
  void set() { set_.store(true, std::memory_order_release); }

 private:
  std::atomic<bool> set_{false};
};

struct ArchiveDownloads::Slot {
  const Package* package = nullptr;
  // Set by cancel_after or the destructor; it is passed to ensure_archive and to ready_, so both
  // see the stop.
  CancelFlag cancel;
  // Guarded by the object's mutex: the lines written so far, and the result once ensure_archive returned.
  std::string text;
  // Empty until the package has ended; waits_for_same_digest and take() test it, and take() moves
  // the value out, so each index can be taken once.
  std::optional<Result<std::filesystem::path>> result;
};

// The lines of one package, kept until take() hands them on.
class ArchiveDownloads::SlotSink final : public OutputSink {
 public:
  SlotSink(ArchiveDownloads& owner, Slot& slot) : owner_(owner), slot_(slot) {}
  // Runs on a worker thread; notifying after the lock is released lets a woken take() get the
  // mutex at once.
  void write(std::string_view text) override {
    {
      std::lock_guard lock(owner_.mutex_);
      slot_.text += text;
    }
    owner_.changed_.notify_all();
  }

 private:
  ArchiveDownloads& owner_;
  Slot& slot_;
};

ArchiveDownloads::ArchiveDownloads(FileSystem& files, FileReader& reader, RandomSource& random,
                                   const ManifestSource& source, std::filesystem::path cache_dir,
                                   std::vector<const Package*> packages, std::size_t concurrency, ArchiveReady ready,
                                   AfterFailure after_failure)
    : files_(files),
      reader_(reader),
      random_(random),
      source_(source),
      cache_dir_(std::move(cache_dir)),
      ready_(std::move(ready)),
      after_failure_(after_failure) {
  slots_.reserve(packages.size());
  for (const Package* package : packages) {
    // A Slot holds an atomic and cannot be moved; the unique_ptr lets the vector hold it and keeps
    // each Slot at one address for the references that workers and SlotSink keep.
    slots_.push_back(std::make_unique<Slot>());
    slots_.back()->package = package;
  }
  limit_ = slots_.size();
  // At least one worker and at most one per package: concurrency 0 with 8 packages gives 1, 10
  // with 3 packages gives 3, and an empty list starts none.
  const std::size_t count = std::min(std::max<std::size_t>(concurrency, 1), slots_.size());
  for (std::size_t i = 0; i < count; ++i) {
    // A thread the system refuses leaves fewer workers; with none, take() obtains each archive itself.
    try {
      // Threads start only now, after slots_ and limit_ are set, because work() reads them at
      // once.
      workers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      break;
    }
  }
}

ArchiveDownloads::~ArchiveDownloads() {
  // limit_ drops to at most 1, so no worker claims a package after the first, and every later
  // cancel flag is set.
  cancel_after(0);
  // cancel_after never sets the flag of its own index, so the first package is stopped here.
  if (!slots_.empty()) slots_.front()->cancel.set();
  // Joining waits for every running ensure_archive and ready_ to return, since they use the
  // references and slots this object owns.
  for (std::thread& worker : workers_) worker.join();
}

void ArchiveDownloads::cancel_after(std::size_t index) {
  {
    std::lock_guard lock(mutex_);
    // min keeps an earlier, lower limit: failures at 2 and then at 5 leave it at 3, not 6.
    limit_ = std::min(limit_, index + 1);
  }
  for (std::size_t i = index + 1; i < slots_.size(); ++i) slots_[i]->cancel.set();
  changed_.notify_all();
}

bool ArchiveDownloads::waits_for_same_digest(std::size_t index) const {
  // Digests are compared without regard to case, so two spellings of one digest count as one cache
  // file.
  const std::string digest = ascii_lower(slots_[index]->package->sha256);
  for (std::size_t i = 0; i < index; ++i) {
    // Only earlier packages without a result count: once the earlier twin has ended, whether it
    // succeeded or not, the later one may start.
    if (!slots_[i]->result && ascii_lower(slots_[i]->package->sha256) == digest) return true;
  }
  return false;
}

void ArchiveDownloads::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // Indices are claimed in list order, so the packages take() needs first start first.
    if (next_ >= limit_) return;
    const std::size_t index = next_++;
    Slot& slot = *slots_[index];
    // The wait releases the mutex, so other workers claim later packages meanwhile; a lowered
    // limit also ends the wait at once.
    changed_.wait(lock, [&] { return index >= limit_ || !waits_for_same_digest(index); });
    if (index >= limit_) {
      // A result is still stored so that take() and any later twin waiting on this slot wake and
      // go on.
      slot.result = stop_request_error();
      changed_.notify_all();
      continue;
    }
    // The download runs unlocked so that other workers and take() can proceed meanwhile.
    lock.unlock();
    Result<std::filesystem::path> result = obtain(index);
    // Nothing after a failure is used: the downloads behind it stop at once.
    if (!result && after_failure_ == AfterFailure::kStopTheRest) cancel_after(index);
    // cancel_after takes mutex_ itself, which is why it runs before the lock is taken back.
    lock.lock();
    slot.result = std::move(result);
    changed_.notify_all();
  }
}

Result<std::filesystem::path> ArchiveDownloads::obtain(std::size_t index) {
  Slot& slot = *slots_[index];
  SlotSink sink(*this, slot);
  // An exception must not end a worker thread, which would end the process: the run fails with it instead.
  try {
    Result<std::filesystem::path> result =
        ensure_archive(files_, reader_, random_, sink, source_, cache_dir_, *slot.package, &slot.cancel);
    // ready_ runs before the result is stored, so take() hands an archive over only after ready_
    // has returned for it.
    if (result && ready_) ready_(index, *result, slot.cancel);
    return result;
  } catch (const std::exception& failure) {
    return Error(failure.what());
  }
}

Result<std::filesystem::path> ArchiveDownloads::take(std::size_t index, OutputSink& out) {
  Slot& slot = *slots_[index];
  // With no worker, nothing would ever fill the slot, so the download runs here and its lines go
  // straight to out.
  if (workers_.empty()) {
    Result<std::filesystem::path> result =
        ensure_archive(files_, reader_, random_, out, source_, cache_dir_, *slot.package, &slot.cancel);
    // Setting the later cancel flags makes each later take() pass an already stopped flag to
    // ensure_archive.
    if (!result && after_failure_ == AfterFailure::kStopTheRest) cancel_after(index);
    if (result && ready_) ready_(index, *result, slot.cancel);
    return result;
  }
  std::unique_lock lock(mutex_);
  // A package past the limit with no result may never be claimed by any worker, so waiting for it
  // could last forever; a result already stored is still returned.
  if (index >= limit_ && !slot.result) return stop_request_error();
  std::size_t written = 0;
  for (;;) {
    // The lines go out while this package downloads, so that its progress shows as it comes.
    if (written < slot.text.size()) {
      // Only the part not yet written is copied, and it goes out with the lock released, so a slow
      // out does not hold up the workers.
      const std::string lines = slot.text.substr(written);
      written = slot.text.size();
      lock.unlock();
      out.write(lines);
      lock.lock();
      // Back to the top rather than to the result: text added while out was writing still goes out
      // before the result.
      continue;
    }
    if (slot.result) return std::move(*slot.result);
    changed_.wait(lock);
  }
}

Result<std::vector<std::filesystem::path>> download_archives(FileSystem& files, FileReader& reader,
                                                             RandomSource& random, OutputSink& out,
                                                             const ManifestSource& source,
                                                             const std::filesystem::path& cache_dir,
                                                             std::span<const Package* const> packages) {
  // The defaults apply here: up to kMaxConcurrentDownloads workers, and kStopTheRest.
  ArchiveDownloads downloads(files, reader, random, source, cache_dir,
                             std::vector<const Package*>(packages.begin(), packages.end()));
  std::vector<std::filesystem::path> paths;
  paths.reserve(packages.size());
  for (std::size_t i = 0; i < packages.size(); ++i) {
    Result<std::filesystem::path> path = downloads.take(i, out);
    // Returning destroys downloads, which stops and joins the rest before the error reaches the
    // caller.
    if (!path) return std::move(path.error());
    paths.push_back(std::move(*path));
  }
  return paths;
}

}  // namespace kvr
