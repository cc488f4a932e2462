// File times as the tool compares them: nanoseconds since 1970-01-01 UTC in a signed 64-bit number, which spans the
// years 1677 to 2262. A file system may record times outside that span (a wrong clock, a crafted archive, a tool that
// sets any time it likes); such a time saturates at the nearest end of the range and never wraps around to the other.
#pragma once

#include <cstdint>

namespace kvr {

// POSIX: a time of `seconds` and `nanoseconds` (0 to 999,999,999) since 1970, as struct timespec holds it.
std::int64_t unix_ns_from_seconds(std::int64_t seconds, std::int64_t nanoseconds);

// Windows: a FILETIME, in 100-ns ticks since 1601-01-01 UTC.
std::int64_t unix_ns_from_file_time(std::uint64_t ticks);

}  // namespace kvr
