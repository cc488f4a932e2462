#include "common/parallel_tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kvr {
namespace {

TEST(ParallelTasksTest, RunsEveryTaskExactlyOnce) {
  const struct {
    std::size_t count;
    std::size_t workers;
  } cases[] = {{0, 4}, {1, 4}, {5, 0}, {5, 1}, {3, 8}, {1000, 2}, {1000, kMaxWorkers}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + " tasks, " + std::to_string(c.workers) + " workers");
    std::vector<std::atomic<int>> runs(c.count);
    run_in_parallel(c.count, c.workers, [&](std::size_t index) { ++runs[index]; });
    for (std::size_t i = 0; i < c.count; ++i) EXPECT_EQ(runs[i].load(), 1) << "task " << i;
  }
}

TEST(ParallelTasksTest, OneWorkerRunsTheTasksInOrderOnTheCallingThread) {
  std::vector<std::size_t> order;
  std::vector<std::thread::id> threads;
  run_in_parallel(4, 1, [&](std::size_t index) {
    order.push_back(index);
    threads.push_back(std::this_thread::get_id());
  });
  EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 3}));
  EXPECT_EQ(threads, std::vector<std::thread::id>(4, std::this_thread::get_id()));
}

// Each of two tasks waits for the other to start: only two threads at once can get both through. The wait is bounded
// so that a pool that runs them one after the other fails instead of hanging.
TEST(ParallelTasksTest, TwoWorkersRunTwoTasksAtTheSameTime) {
  std::mutex mutex;
  std::condition_variable changed;
  int started = 0;
  std::vector<bool> met(2, false);
  run_in_parallel(2, 2, [&](std::size_t index) {
    std::unique_lock lock(mutex);
    ++started;
    changed.notify_all();
    met[index] = changed.wait_for(lock, std::chrono::seconds(30), [&] { return started == 2; });
  });
  EXPECT_EQ(met, (std::vector<bool>{true, true}));
}

TEST(ParallelTasksTest, WorkerCountIsBoundedByTheTasksAndTheCap) {
  EXPECT_EQ(worker_count(0), 0u);
  EXPECT_EQ(worker_count(1), 1u);
  EXPECT_GE(worker_count(1000), 1u);
  EXPECT_LE(worker_count(1000), kMaxWorkers);
  EXPECT_LE(worker_count(2), 2u);
}

}  // namespace
}  // namespace kvr
