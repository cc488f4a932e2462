#include "platform/sha256.h"

#include <openssl/evp.h>

#include <cstdlib>

namespace kvr {

struct Sha256::State {
  EVP_MD_CTX* context = nullptr;
};

namespace {

// Failures here mean the crypto library itself is broken; carrying on would report wrong digests as real ones.
void require(int status) {
  if (status != 1) std::abort();
}

}  // namespace

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->context = EVP_MD_CTX_new();
  if (state_->context == nullptr) std::abort();
  require(EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr));
}

Sha256::~Sha256() { EVP_MD_CTX_free(state_->context); }

void Sha256::update(std::span<const std::byte> bytes) {
  require(EVP_DigestUpdate(state_->context, bytes.data(), bytes.size()));
}

Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  unsigned int length = 0;
  require(EVP_DigestFinal_ex(state_->context, digest.data(), &length));
  if (length != digest.size()) std::abort();
  return digest;
}

}  // namespace kvr
