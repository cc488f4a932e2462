#include "platform/run_id_source.h"

#include <time.h>
#include <unistd.h>

namespace kvr {
namespace {

class PosixRunIdSource final : public RunIdSource {
 public:
  std::int64_t unix_time_ns() override {
    timespec now{};
    // CLOCK_REALTIME cannot fail; it is the system's wall clock in UTC.
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
  }

  std::uint32_t process_id() override { return static_cast<std::uint32_t>(::getpid()); }
};

}  // namespace

std::unique_ptr<RunIdSource> make_run_id_source() { return std::make_unique<PosixRunIdSource>(); }

}  // namespace kvr
