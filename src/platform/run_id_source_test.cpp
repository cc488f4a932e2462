#include "platform/run_id_source.h"

#include <gtest/gtest.h>

#include <chrono>

namespace kvr {
namespace {

std::int64_t standard_clock_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TEST(RunIdSource, TimeIsUnixNanoseconds) {
  std::unique_ptr<RunIdSource> source = make_run_id_source();
  const std::int64_t before = standard_clock_ns();
  const std::int64_t now = source->unix_time_ns();
  const std::int64_t after = standard_clock_ns();
  // The standard clock may keep a coarser resolution; a millisecond either side covers that, while a wrong epoch or
  // unit would be off by years or by a factor of 100.
  EXPECT_GE(now, before - 1'000'000);
  EXPECT_LE(now, after + 1'000'000);
}

TEST(RunIdSource, ProcessIdIsThisProcessAndStays) {
  std::unique_ptr<RunIdSource> source = make_run_id_source();
  EXPECT_NE(source->process_id(), 0u);
  EXPECT_EQ(source->process_id(), make_run_id_source()->process_id());
}

}  // namespace
}  // namespace kvr
