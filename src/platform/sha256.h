// SHA-256 (FIPS 180-4) computed incrementally, by the system's cryptographic library.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace kvr {

using Sha256Digest = std::array<std::uint8_t, 32>;

// One digest computation. Linux: OpenSSL's EVP interface (which uses the CPU's SHA instructions where present);
// Windows: CNG. The library calls cannot fail for SHA-256 short of a broken system, which aborts the process.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::span<const std::byte> bytes);
  // The digest of every byte given so far. The object cannot be used afterwards.
  Sha256Digest finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kvr
