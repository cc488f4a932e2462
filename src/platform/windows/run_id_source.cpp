#include "platform/run_id_source.h"

#include <windows.h>

namespace kvr {
namespace {

// 100-ns intervals from 1601-01-01, the FILETIME epoch, to 1970-01-01.
constexpr std::int64_t kUnixEpochInFileTime = 116444736000000000;

class WindowsRunIdSource final : public RunIdSource {
 public:
  std::int64_t unix_time_ns() override {
    FILETIME now{};
    ::GetSystemTimePreciseAsFileTime(&now);
    // FILETIME is two 32-bit halves that need not be aligned as one 64-bit number.
    ULARGE_INTEGER ticks{};
    ticks.LowPart = now.dwLowDateTime;
    ticks.HighPart = now.dwHighDateTime;
    return (static_cast<std::int64_t>(ticks.QuadPart) - kUnixEpochInFileTime) * 100;
  }

  std::uint32_t process_id() override { return ::GetCurrentProcessId(); }
};

}  // namespace

std::unique_ptr<RunIdSource> make_run_id_source() { return std::make_unique<WindowsRunIdSource>(); }

}  // namespace kvr
