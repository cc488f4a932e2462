// What a run id is made of: the precise current time and the process id.
#pragma once

#include <cstdint>
#include <memory>

namespace kvr {

class RunIdSource {
 public:
  virtual ~RunIdSource() = default;
  // The current UTC time as nanoseconds since 1970-01-01 00:00:00, as precisely as the system keeps it (Windows:
  // GetSystemTimePreciseAsFileTime, in steps of 100 ns; Linux: CLOCK_REALTIME). Negative while the clock stands
  // before 1970. The clock may be set back at any time: it is not for measuring intervals.
  virtual std::int64_t unix_time_ns() = 0;
  // The identifier of this process.
  virtual std::uint32_t process_id() = 0;
};

std::unique_ptr<RunIdSource> make_run_id_source();

}  // namespace kvr
