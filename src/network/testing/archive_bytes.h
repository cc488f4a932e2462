// Test support: bytes to serve as an archive's, which do not repeat with any short period, so that a piece written
// twice or out of order shows; each seed gives other bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kvr {

inline std::string archive_bytes(std::size_t size, std::uint32_t seed = 0) {
  std::string bytes(size, '\0');
  std::uint32_t state = 2463534242u + seed * 7919u;  // xorshift32, never started at zero
  for (char& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<char>(state);
  }
  return bytes;
}

}  // namespace kvr
