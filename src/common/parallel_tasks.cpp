#include "common/parallel_tasks.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace kvr {
namespace {

constexpr std::size_t kNoFailure = std::numeric_limits<std::size_t>::max();

// What the workers of one run_until_failure share.
class Sequence {
 public:
  explicit Sequence(const std::function<bool()>& stop) : stop_(stop) {}

  bool stop_requested() {
    if (stopped_.load()) return true;
    if (!stop_ || !stop_()) return false;
    stopped_ = true;
    return true;
  }
  bool stopped() const { return stopped_.load(); }

  // Lowers the first failure to `index` unless an earlier one is known.
  void fail(std::size_t index) {
    std::size_t known = first_failure_.load();
    while (index < known && !first_failure_.compare_exchange_weak(known, index)) {
    }
  }
  bool failed_before(std::size_t index) const { return first_failure_.load() < index; }
  std::size_t first_failure() const { return first_failure_.load(); }

  // The next index in order, or none once the count is reached, the run stopped or an earlier task failed: the
  // indices only grow, so a worker that gets none has nothing left to do.
  std::optional<std::size_t> take(std::size_t count) {
    if (stop_requested()) return std::nullopt;
    const std::size_t index = next_.fetch_add(1);
    if (index >= count || failed_before(index)) return std::nullopt;
    return index;
  }

 private:
  const std::function<bool()>& stop_;
  std::atomic<bool> stopped_{false};
  std::atomic<std::size_t> next_{0};
  std::atomic<std::size_t> first_failure_{kNoFailure};
};

class SequenceControl final : public TaskControl {
 public:
  SequenceControl(Sequence& sequence, std::size_t index) : sequence_(sequence), index_(index) {}
  bool cancelled() const override { return sequence_.failed_before(index_) || sequence_.stop_requested(); }

 private:
  Sequence& sequence_;
  std::size_t index_;
};

// The exception of a task that threw, kept as it was thrown: copying an exception_ptr allocates nothing, which
// matters when the exception is std::bad_alloc. It becomes an Error once every worker has ended.
struct Thrown {
  std::size_t index = 0;
  std::exception_ptr exception;
};

Error error_of(const std::exception_ptr& exception) {
  try {
    std::rethrow_exception(exception);
  } catch (const std::bad_alloc&) {
    return Error("Memoire insuffisante");
  } catch (const std::exception& caught) {
    return Error(std::string("Erreur inattendue : ") + caught.what());
  } catch (...) {
    return Error("Erreur inattendue");
  }
}

// One worker's loop. A worker whose task threw stops there: every index it could take next comes after that failure.
void run_sequence_worker(Sequence& sequence, std::size_t count,
                         const std::function<TaskEnd(std::size_t, const TaskControl&)>& task,
                         std::optional<Thrown>& thrown) {
  for (std::optional<std::size_t> index = sequence.take(count); index; index = sequence.take(count)) {
    const SequenceControl control(sequence, *index);
    try {
      if (task(*index, control) == TaskEnd::kFailed) sequence.fail(*index);
    } catch (...) {
      thrown = Thrown{*index, std::current_exception()};
      sequence.fail(*index);
      return;
    }
  }
}

}  // namespace

std::size_t worker_count(std::size_t tasks) {
  const std::size_t cores = std::max<std::size_t>(std::thread::hardware_concurrency(), 1);
  return std::min({cores, kMaxWorkers, tasks});
}

void run_in_parallel(std::size_t count, std::size_t workers, const std::function<void(std::size_t)>& task) {
  // Each thread takes the next index not yet taken, so a slow task never holds up the ones behind it.
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t index = next.fetch_add(1); index < count; index = next.fetch_add(1)) task(index);
  };
  std::vector<std::thread> helpers;
  const std::size_t wanted = std::min(workers, count);
  if (wanted > 1) helpers.reserve(wanted - 1);
  for (std::size_t started = 1; started < wanted; ++started) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // the threads already running, and this one, share what is left
    }
  }
  work();
  for (std::thread& helper : helpers) helper.join();
}

TaskRun run_until_failure(std::size_t count, std::size_t workers, const std::function<bool()>& stop,
                          const std::function<TaskEnd(std::size_t, const TaskControl&)>& task) {
  Sequence sequence(stop);
  const std::size_t wanted = std::max<std::size_t>(std::min(workers, count), 1);
  // One slot per worker, made before any starts, so that recording an exception allocates nothing.
  std::vector<std::optional<Thrown>> thrown(wanted);
  std::vector<std::thread> helpers;
  try {
    helpers.reserve(wanted - 1);
    for (std::size_t started = 1; started < wanted; ++started) {
      helpers.emplace_back(run_sequence_worker, std::ref(sequence), count, std::cref(task), std::ref(thrown[started]));
    }
  } catch (const std::exception&) {
    // The threads already running, and this one, share what is left.
  }
  run_sequence_worker(sequence, count, task, thrown[0]);
  for (std::thread& helper : helpers) helper.join();

  TaskRun run;
  run.stopped = sequence.stopped();
  if (sequence.first_failure() != kNoFailure) run.first_failure = sequence.first_failure();
  for (const std::optional<Thrown>& caught : thrown) {
    if (caught) run.thrown.emplace_back(caught->index, error_of(caught->exception));
  }
  std::ranges::sort(run.thrown, {}, &std::pair<std::size_t, Error>::first);
  return run;
}

}  // namespace kvr
