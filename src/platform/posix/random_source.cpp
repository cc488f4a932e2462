#include "platform/random_source.h"

#include <sys/random.h>

#include <cerrno>

#include "platform/posix/descriptors.h"
#include "platform/posix/system_error.h"

namespace kvr {
namespace {

class PosixRandomSource final : public RandomSource {
 public:
  Result<std::string> random_characters(std::size_t count) override {
    std::string result;
    result.reserve(count);
    unsigned char bytes[64];
    while (result.size() < count) {
      // getrandom blocks only until the kernel's pool is first seeded, early at boot; small reads are never short.
      const ssize_t got = retry_on_interrupt([&] { return ::getrandom(bytes, sizeof bytes, 0); });
      if (got < 0) return system_error(errno);
      for (ssize_t i = 0; i < got && result.size() < count; ++i) {
        // 248 is the largest multiple of 62 below 256: bytes above it are dropped so every character is as likely.
        if (bytes[i] < 248) result += kRandomNameCharacters[bytes[i] % kRandomNameCharacters.size()];
      }
    }
    return result;
  }
};

}  // namespace

std::unique_ptr<RandomSource> make_random_source() { return std::make_unique<PosixRandomSource>(); }

}  // namespace kvr
