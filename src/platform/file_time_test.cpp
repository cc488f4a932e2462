/*
 * Table-driven tests check that both conversions are exact inside the signed nanosecond range and
 * clamp to its nearest end outside it. The rows are placed on each side of every boundary.
 */
#include "platform/file_time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace kvr {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

TEST(FileTimeTest, SecondsAndNanosecondsSaturate) {
  struct Case {
    std::string name;
    std::int64_t seconds;
    std::int64_t nanoseconds;
    std::int64_t expected;
  };
  // With kMax = 9,223,372,036,854,775,807, the row 9,223,372,036 s plus 854,775,807 ns is exactly
  // kMax. One nanosecond more overflows the addition, and one second more overflows the
  // multiplication. -9,223,372,037 s lies below kMin and clamps low.
  const std::vector<Case> cases = {
      {"1970", 0, 0, 0},
      {"a present date", 1'765'000'000, 123'456'789, 1'765'000'000'123'456'789},
      {"before 1970", -1, 500'000'000, -500'000'000},
      {"the last nanosecond that fits", 9'223'372'036, 854'775'807, kMax},
      {"one nanosecond past it", 9'223'372'036, 854'775'808, kMax},
      {"a second past it", 9'223'372'037, 0, kMax},
      {"the year 2400", 13'569'465'600, 0, kMax},
      {"the largest time", kMax, 999'999'999, kMax},
      {"the first second that fits", -9'223'372'036, 0, -9'223'372'036'000'000'000},
      {"a second before it", -9'223'372'037, 0, kMin},
      {"the year 1600", -11'676'096'000, 0, kMin},
      {"the smallest time", kMin, 0, kMin},
  };
  for (const Case& c : cases) EXPECT_EQ(unix_ns_from_seconds(c.seconds, c.nanoseconds), c.expected) << c.name;
}

TEST(FileTimeTest, FileTimeTicksSaturate) {
  // This is the epoch constant from the source, which keeps its own copy in an unnamed namespace.
  constexpr std::uint64_t kEpoch = 116444736000000000;
  struct Case {
    std::string name;
    std::uint64_t ticks;
    std::int64_t expected;
  };
  // 17,650,000,001,234,567 ticks × 100 gives …123,456,700 ns. 92,233,720,368,547,758 is kMax ÷
  // 100, the largest tick distance accepted on either side of the epoch.
  const std::vector<Case> cases = {
      {"1970", kEpoch, 0},
      {"a present date", kEpoch + 17'650'000'001'234'567, 1'765'000'000'123'456'700},
      {"1601", 0, kMin},
      {"a tick before 1970", kEpoch - 1, -100},
      {"the last tick that fits", kEpoch + 92'233'720'368'547'758, 9'223'372'036'854'775'800},
      {"one tick past it", kEpoch + 92'233'720'368'547'759, kMax},
      {"the largest FILETIME", std::numeric_limits<std::uint64_t>::max(), kMax},
      {"the largest signed FILETIME", static_cast<std::uint64_t>(kMax), kMax},
      {"the first tick that fits", kEpoch - 92'233'720'368'547'758, -9'223'372'036'854'775'800},
      {"one tick before it", kEpoch - 92'233'720'368'547'759, kMin},
  };
  // `c.name` labels each failing row. EXPECT lets the loop report every failing row.
  for (const Case& c : cases) EXPECT_EQ(unix_ns_from_file_time(c.ticks), c.expected) << c.name;
}

}  // namespace
}  // namespace kvr
