// Independent tasks spread over the machine's cores: a small pool of threads that lives for one call.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "common/error.h"

namespace kvr {

// More threads than this gain nothing on a disk-bound job and only cost memory (each holds its own buffers).
inline constexpr std::size_t kMaxWorkers = 8;

// How many threads suit `tasks` independent tasks: one per core the system reports (1 when it reports none), at most
// kMaxWorkers and at most `tasks` (0 for no task).
std::size_t worker_count(std::size_t tasks);

// Runs task(0) to task(count - 1), each exactly once, on up to `workers` threads, the calling thread being one of
// them, and returns when every task has ended. Tasks start in index order but run at the same time and end in any
// order: each must write only to what belongs to its index, and `task` must allow calls from several threads at once.
// With `workers` at most 1 the calling thread runs them all, in index order. A thread that the system refuses to
// start leaves its share to the others, so every task still runs. `task` must not throw.
void run_in_parallel(std::size_t count, std::size_t workers, const std::function<void(std::size_t)>& task);

// What a task of run_until_failure may ask while it runs, between two of its steps.
class TaskControl {
 public:
  // True once the run was stopped or a task before this one failed: the task may end at once; what it leaves then
  // is not used. Cheap enough for every block of a file.
  virtual bool cancelled() const = 0;

 protected:
  ~TaskControl() = default;
};

// How a task of run_until_failure ended. What a task returns after it saw cancelled() does not matter.
enum class TaskEnd { kSucceeded, kFailed };

struct TaskRun {
  bool stopped = false;  // `stop` answered true: tasks may have been skipped or cut short
  // The lowest index that failed or threw. Every task before it ran to its end, unless the run was stopped.
  std::optional<std::size_t> first_failure;
  // The tasks that threw, by index, each with its exception as an error: "Memoire insuffisante" for std::bad_alloc,
  // "Erreur inattendue : " + what() for another std::exception, "Erreur inattendue" for anything else.
  std::vector<std::pair<std::size_t, Error>> thrown;
};

// Runs task(0) to task(count - 1) on up to `workers` threads as run_in_parallel does, but as a sequence that ends at
// its first failure, as taking the tasks one by one would: once task i has failed (returned kFailed or thrown), no
// task after i begins, and the ones after i that are running see cancelled(); the tasks before i go on to their end.
// `stop` (any thread may ask it; once true it must stay true) is asked before each task begins and by cancelled():
// once it answers true no task begins and the running ones see cancelled(). An exception that leaves a task is
// caught, never ending the process: the task counts as failed and the exception comes back in TaskRun::thrown.
// Returns when every task begun has ended.
TaskRun run_until_failure(std::size_t count, std::size_t workers, const std::function<bool()>& stop,
                          const std::function<TaskEnd(std::size_t, const TaskControl&)>& task);

}  // namespace kvr
