// Random characters from the system's random source, for names that must not repeat between runs or processes.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"

namespace kvr {

// The 62 characters random names are made of.
inline constexpr std::string_view kRandomNameCharacters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // `count` characters, each drawn independently and with equal chances from kRandomNameCharacters. Fails with the
  // system's error when its random source does (which in practice it never does).
  virtual Result<std::string> random_characters(std::size_t count) = 0;
};

// Windows: ProcessPrng (bcryptprimitives.dll) where the system has it, BCryptGenRandom otherwise. Linux: getrandom.
std::unique_ptr<RandomSource> make_random_source();

}  // namespace kvr
