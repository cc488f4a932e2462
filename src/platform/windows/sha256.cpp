#include "platform/sha256.h"

// bcrypt.h needs the base types that windows.h declares.
#include <windows.h>

#include <bcrypt.h>

#include <cstdlib>

namespace kvr {

struct Sha256::State {
  BCRYPT_HASH_HANDLE hash = nullptr;
};

namespace {

// Failures here mean CNG itself is broken; carrying on would report wrong digests as real ones.
void require(NTSTATUS status) {
  if (!BCRYPT_SUCCESS(status)) std::abort();
}

// The algorithm provider is opened once for the process and never closed: CNG keeps it cheap to share.
BCRYPT_ALG_HANDLE sha256_algorithm() {
  static const BCRYPT_ALG_HANDLE algorithm = [] {
    BCRYPT_ALG_HANDLE handle = nullptr;
    require(BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0));
    return handle;
  }();
  return algorithm;
}

}  // namespace

Sha256::Sha256() : state_(std::make_unique<State>()) {
  // With no object buffer given, CNG allocates and frees the hash object itself (Windows 7 and later).
  require(BCryptCreateHash(sha256_algorithm(), &state_->hash, nullptr, 0, nullptr, 0, 0));
}

Sha256::~Sha256() {
  if (state_->hash != nullptr) BCryptDestroyHash(state_->hash);
}

void Sha256::update(std::span<const std::byte> bytes) {
  // BCryptHashData takes at most ULONG bytes per call.
  while (!bytes.empty()) {
    const size_t chunk = bytes.size() < 0x40000000u ? bytes.size() : 0x40000000u;
    require(BCryptHashData(state_->hash, reinterpret_cast<PUCHAR>(const_cast<std::byte*>(bytes.data())),
                           static_cast<ULONG>(chunk), 0));
    bytes = bytes.subspan(chunk);
  }
}

Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  require(BCryptFinishHash(state_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0));
  return digest;
}

}  // namespace kvr
