#include "common/parallel_tasks.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace kvr {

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

}  // namespace kvr
