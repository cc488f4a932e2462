/*
 * Hashes a file by reading it through the given FileReader in fixed 64 KiB blocks and feeding each
 * block into a Sha256 state. It finishes with the lower-case hexadecimal digest. sha256_text runs
 * the same hex step over bytes already in memory. digest_matches passes the comparison to the
 * shared ASCII case-folding helper.
 */
#include "hashing/file_hash.h"

#include <array>
#include <memory>

#include "common/ascii.h"
#include "platform/interrupt.h"
#include "platform/sha256.h"
#include "platform/text.h"

namespace kvr {
namespace {

constexpr std::size_t kBlockSize = 64 * 1024;

// Writes the high nibble of each byte first: 0xA7 gives 0xA7 >> 4 = 10, which is 'a', then 0xA7 &
// 0x0F = 7, which is '7'.
std::string to_hex(const Sha256Digest& digest) {
  constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(digest.size() * 2);
  for (std::uint8_t byte : digest) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

}  // namespace

Result<std::string> sha256_file(FileReader& reader, const std::filesystem::path& path,
                                const std::function<bool()>& stop) {
  // An empty std::function counts as "never stop"; it is tested first, because calling an empty
  // std::function throws.
  const auto stopped = [&] { return stop && stop(); };
  if (stopped()) return stop_request_error();
  Result<std::unique_ptr<ReadableFile>> file = reader.open(path);
  // Only a failed open gets the path as context; read errors further down go back bare.
  if (!file) return std::move(file.error()).context("Lecture de " + safe_path_text(path));

  // On the heap, since 64 KiB is much for a thread's stack; left uninitialized, since every byte hashed is read first.
  auto block = std::make_unique_for_overwrite<std::array<std::byte, kBlockSize>>();
  Sha256 digest;
  for (;;) {
    if (stopped()) return stop_request_error();
    Result<std::size_t> got = (*file)->read(*block);
    if (!got) return got.error();
    // A zero-byte read is the end. An empty file reaches it at once and yields the digest of no
    // bytes.
    if (*got == 0) break;
    digest.update(std::span(block->data(), *got));
  }
  return to_hex(digest.finish());
}

std::string sha256_text(std::string_view bytes) {
  Sha256 digest;
  digest.update(std::as_bytes(std::span(bytes.data(), bytes.size())));
  return to_hex(digest.finish());
}

bool digest_matches(std::string_view expected, std::string_view computed) {
  return ascii_equal_ignoring_case(expected, computed);
}

}  // namespace kvr
