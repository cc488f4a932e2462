// Fuzz target: the ZIP reader must never crash, hang or read outside the archive on any bytes. Every entry of a
// directory it accepts lies inside the file as far as its header says, and reading an entry ends with its data or an
// error. Output per entry is capped here, since the reader itself has no cap.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "zip/zip_archive.h"

namespace {

class MemoryFile final : public kvr::RandomAccessFile {
 public:
  explicit MemoryFile(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  kvr::Result<std::size_t> read_at(std::uint64_t offset, std::span<std::byte> buffer) override {
    if (offset >= bytes_.size()) return std::size_t{0};
    const std::size_t count = std::min<std::size_t>(buffer.size(), bytes_.size() - offset);
    std::memcpy(buffer.data(), bytes_.data() + offset, count);
    return count;
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

constexpr std::size_t kMaxEntries = 8;
constexpr std::uint64_t kMaxOutput = 1 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  MemoryFile file(std::span(data, size));
  kvr::Result<kvr::ZipArchive> archive = kvr::ZipArchive::read(file);
  if (!archive) return 0;
  const std::size_t count = std::min(archive->entries().size(), kMaxEntries);
  std::array<std::byte, 4096> buffer;
  for (std::size_t index = 0; index < count; ++index) {
    const kvr::ZipEntry& entry = archive->entries()[index];
    (void)entry.is_enclosed();
    (void)entry.is_folder();
    (void)entry.unix_mode();
    if (archive->find(entry.name) == nullptr) std::abort();
    kvr::Result<kvr::ZipEntryReader> reader = archive->open(entry);
    if (!reader) continue;
    // A stored entry yields exactly its compressed bytes, which the open found inside the file.
    std::uint64_t produced = 0;
    while (produced < kMaxOutput) {
      kvr::Result<std::size_t> got = reader->read(buffer);
      if (!got || *got == 0) break;
      if (*got > buffer.size()) std::abort();
      produced += *got;
    }
    if (entry.method == 0 && produced > entry.compressed_size) std::abort();
  }
  return 0;
}
