// Independent tasks spread over the machine's cores: a small pool of threads that lives for one call.
#pragma once

#include <cstddef>
#include <functional>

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

}  // namespace kvr
