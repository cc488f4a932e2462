#include "common/parallel_tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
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

    std::vector<std::atomic<int>> sequence_runs(c.count);
    const TaskRun run = run_until_failure(
        c.count, c.workers, [] { return false; },
        [&](std::size_t index, const TaskControl& control) {
          sequence_runs[index] += control.cancelled() ? 100 : 1;
          return TaskEnd::kSucceeded;
        });
    for (std::size_t i = 0; i < c.count; ++i) EXPECT_EQ(sequence_runs[i].load(), 1) << "task " << i;
    EXPECT_FALSE(run.stopped);
    EXPECT_FALSE(run.first_failure.has_value());
    EXPECT_TRUE(run.thrown.empty());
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

// What the tasks of one run_until_failure saw, written from several threads.
struct Seen {
  std::mutex mutex;
  std::condition_variable changed;
  std::set<std::size_t> started;
  std::set<std::size_t> cancelled;  // those that saw cancelled() before they ended
  bool failed = false;              // the failing task has returned

  void start(std::size_t index) {
    std::lock_guard lock(mutex);
    started.insert(index);
  }
  // Waits, at most 30 seconds so that a fault fails instead of hanging, until `control` is cancelled.
  void wait_for_cancel(std::size_t index, const TaskControl& control) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!control.cancelled() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    std::lock_guard lock(mutex);
    if (control.cancelled()) cancelled.insert(index);
  }
};

// Task 0 asks the run to stop; every task then running is told so, and none begins after it.
TEST(ParallelTasksTest, StopTakesNoFurtherTaskAndCancelsTheRunningOnes) {
  for (const std::size_t workers : {1u, 2u, 4u}) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    Seen seen;
    std::atomic<bool> stop{false};
    const TaskRun run = run_until_failure(
        100, workers, [&] { return stop.load(); },
        [&](std::size_t index, const TaskControl& control) {
          seen.start(index);
          if (index == 0) stop = true;
          seen.wait_for_cancel(index, control);
          return TaskEnd::kSucceeded;
        });
    EXPECT_TRUE(run.stopped);
    EXPECT_LE(seen.started.size(), workers);
    EXPECT_EQ(seen.cancelled, seen.started);
  }
}

// Task 3 fails while tasks 0 to 2 wait for it: they go on uncancelled to their end. A worker freed by them may begin a
// task after 3 before the failure is recorded (the failing task has returned, the pool not yet noted it); such a task
// is told to end, and none after it counts.
TEST(ParallelTasksTest, FailureCancelsOnlyTheTasksAfterIt) {
  Seen seen;
  const TaskRun run = run_until_failure(
      100, 4, [] { return false; },
      [&](std::size_t index, const TaskControl& control) {
        seen.start(index);
        if (index > 3) {
          seen.wait_for_cancel(index, control);
          return TaskEnd::kSucceeded;
        }
        std::unique_lock lock(seen.mutex);
        if (index == 3) {
          seen.failed = true;
          seen.changed.notify_all();
          return TaskEnd::kFailed;
        }
        seen.changed.wait_for(lock, std::chrono::seconds(30), [&] { return seen.failed; });
        if (control.cancelled()) seen.cancelled.insert(index);
        return TaskEnd::kSucceeded;
      });
  EXPECT_FALSE(run.stopped);
  EXPECT_EQ(run.first_failure, std::optional<std::size_t>(3));
  std::set<std::size_t> after_the_failure;
  for (const std::size_t index : seen.started) {
    if (index > 3) after_the_failure.insert(index);
  }
  EXPECT_EQ(std::set<std::size_t>(seen.started.begin(), seen.started.lower_bound(4)),
            (std::set<std::size_t>{0, 1, 2, 3}));
  // At most one per worker that finished a task before 3 while the failure was on its way.
  EXPECT_LE(after_the_failure.size(), 3u);
  EXPECT_EQ(seen.cancelled, after_the_failure);
  EXPECT_TRUE(run.thrown.empty());
}

// A task that throws ends the sequence there, as a failure does, and its exception comes back as an error.
TEST(ParallelTasksTest, ThrowingTaskIsAFailureWithItsError) {
  struct Case {
    std::function<void()> thrower;
    std::string error;
  };
  const Case cases[] = {
      {[] { throw std::bad_alloc(); }, "Memoire insuffisante"},
      {[] { throw std::runtime_error("disque plein"); }, "Erreur inattendue : disque plein"},
      {[] { throw 7; }, "Erreur inattendue"},
  };
  for (const Case& c : cases) {
    for (const std::size_t workers : {1u, 3u}) {
      SCOPED_TRACE(c.error + ", " + std::to_string(workers) + " workers");
      std::vector<std::atomic<int>> runs(50);
      const TaskRun run = run_until_failure(
          runs.size(), workers, [] { return false; },
          [&](std::size_t index, const TaskControl&) {
            ++runs[index];
            if (index == 4) c.thrower();
            return TaskEnd::kSucceeded;
          });
      EXPECT_EQ(run.first_failure, std::optional<std::size_t>(4));
      ASSERT_EQ(run.thrown.size(), 1u);
      EXPECT_EQ(run.thrown[0].first, 4u);
      EXPECT_EQ(run.thrown[0].second.to_string(), c.error);
      for (std::size_t i = 0; i <= 4; ++i) EXPECT_EQ(runs[i].load(), 1) << "task " << i;
      if (workers == 1) {
        for (std::size_t i = 5; i < runs.size(); ++i) EXPECT_EQ(runs[i].load(), 0) << "task " << i;
      }
    }
  }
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
