// Several package archives obtained at once, each exactly as ensure_archive obtains it, while the caller sees them
// one after the other: the lines of each package and its result come in the order of the list, as a run that
// obtained them one by one would have written and returned them.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "common/error.h"
#include "manifest/manifest.h"
#include "network/manifest_fetch.h"
#include "platform/console.h"
#include "platform/file_reader.h"
#include "platform/file_system.h"
#include "platform/random_source.h"

namespace kvr {

// The most archives obtained at once: the connections a browser opens to one host.
inline constexpr std::size_t kMaxConcurrentDownloads = 6;

// Called on a download's own thread once the archive of the package at `index` is verified in the cache, before
// take() hands it over: work on the archive that may run ahead of the caller. `stop` is requested when the caller
// will not use the result.
using ArchiveReady =
    std::function<void(std::size_t index, const std::filesystem::path& archive, const Interrupt& stop)>;

// What a failed download does to the ones after it: a run that uses nothing after the first failure stops them; a
// check that reports every failure lets them go on.
enum class AfterFailure { kStopTheRest, kGoOn };

class ArchiveDownloads {
 public:
  // Starts obtaining the archive of each of `packages` with ensure_archive, in the order given, up to `concurrency`
  // at once (at least 1). Two packages with the same digest share a cache file: a later one starts only once the
  // earlier one has ended, and so finds it in the cache as a one-by-one run would. `ready`, when given, runs for
  // each verified archive (several may run at once). Every reference must outlive the object; the packages must not
  // change meanwhile.
  ArchiveDownloads(FileSystem& files, FileReader& reader, RandomSource& random, const ManifestSource& source,
                   std::filesystem::path cache_dir, std::vector<const Package*> packages,
                   std::size_t concurrency = kMaxConcurrentDownloads, ArchiveReady ready = {},
                   AfterFailure after_failure = AfterFailure::kStopTheRest);
  // Stops what still runs and waits for it: every temporary file is gone once it returns. Archives already
  // verified stay in the cache.
  ~ArchiveDownloads();
  ArchiveDownloads(const ArchiveDownloads&) = delete;
  ArchiveDownloads& operator=(const ArchiveDownloads&) = delete;

  // Waits for the package at `index` of the list and returns what ensure_archive returned for it, after writing its
  // lines to `out` (as they come, while it waits). Call it once per index, in increasing order, so that the lines
  // read as a one-by-one run's. Once one package failed, those after it are stopped unless AfterFailure::kGoOn was
  // asked: a caller that goes on past an error then gets stop_request_error() for them.
  Result<std::filesystem::path> take(std::size_t index, OutputSink& out);

 private:
  struct Slot;
  class SlotSink;
  class CancelFlag;

  void work();
  // ensure_archive for the package at `index`, its lines kept for take(), then `ready_`.
  Result<std::filesystem::path> obtain(std::size_t index);
  // Called with the lock held: whether an earlier package with the same digest has not ended yet.
  bool waits_for_same_digest(std::size_t index) const;
  void cancel_after(std::size_t index);

  FileSystem& files_;
  FileReader& reader_;
  RandomSource& random_;
  const ManifestSource& source_;
  const std::filesystem::path cache_dir_;
  const ArchiveReady ready_;
  const AfterFailure after_failure_;
  std::vector<std::unique_ptr<Slot>> slots_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t next_ = 0;              // the next package a worker takes
  std::size_t limit_ = 0;             // no package from this index on is started
  std::vector<std::thread> workers_;  // last: started once every member above is ready
};

// Obtains the archive of each of `packages` into `cache_dir` with ensure_archive, up to kMaxConcurrentDownloads at
// once, writing the lines of each package to `out` in the order of the list. Returns the paths in that order, or the
// first error in that order after exactly the lines a one-by-one run would have written; the downloads after it are
// stopped and leave no temporary file.
Result<std::vector<std::filesystem::path>> download_archives(FileSystem& files, FileReader& reader,
                                                             RandomSource& random, OutputSink& out,
                                                             const ManifestSource& source,
                                                             const std::filesystem::path& cache_dir,
                                                             std::span<const Package* const> packages);

}  // namespace kvr
