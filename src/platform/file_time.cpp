/*
 * Converts POSIX seconds and nanoseconds, and Windows FILETIME ticks, to signed nanoseconds since
 * 1970. Overflow-checked builtins or a precomputed tick bound make a time outside the range clamp
 * to the nearest int64 limit.
 */
#include "platform/file_time.h"

#include <limits>

namespace kvr {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kNsPerSecond = 1'000'000'000;
constexpr std::int64_t kNsPerTick = 100;
// 100-ns ticks from 1601-01-01, the FILETIME epoch, to 1970-01-01.
constexpr std::uint64_t kUnixEpochInTicks = 116444736000000000;

}  // namespace

std::int64_t unix_ns_from_seconds(std::int64_t seconds, std::int64_t nanoseconds) {
  std::int64_t whole = 0;
  // The sign of `seconds` decides the direction of the clamp. For example, 9,223,372,037 × 10^9
  // exceeds kMax and gives kMax.
  if (__builtin_mul_overflow(seconds, kNsPerSecond, &whole)) return seconds < 0 ? kMin : kMax;
  std::int64_t total = 0;
  // Here the sign of `nanoseconds` decides the direction. For example, 9,223,372,036 s plus
  // 854,775,808 ns is kMax + 1, so the result is kMax.
  if (__builtin_add_overflow(whole, nanoseconds, &total)) return nanoseconds < 0 ? kMin : kMax;
  return total;
}

std::int64_t unix_ns_from_file_time(std::uint64_t ticks) {
  // The distance from 1970 in ticks, taken in unsigned arithmetic, which cannot overflow either way.
  if (ticks >= kUnixEpochInTicks) {
    const std::uint64_t after = ticks - kUnixEpochInTicks;
    // The bound is kMax ÷ 100 = 92,233,720,368,547,758 ticks, which gives
    // 9,223,372,036,854,775,800 ns.
    if (after > static_cast<std::uint64_t>(kMax / kNsPerTick)) return kMax;
    return static_cast<std::int64_t>(after) * kNsPerTick;
  }
  const std::uint64_t before = kUnixEpochInTicks - ticks;
  // The same bound applies before 1970, so tick 0 (1601) lies too far back and gives kMin.
  if (before > static_cast<std::uint64_t>(kMax / kNsPerTick)) return kMin;
  return -static_cast<std::int64_t>(before) * kNsPerTick;
}

}  // namespace kvr
