// ZIP archives read through their central directory: the facts of each entry, and an entry's content decompressed
// (stored or deflate) with its CRC-32 checked at the end of its data. One behaviour on every system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "platform/file_reader.h"

namespace kvr {

// One entry as the central directory describes it, ZIP64 values already applied.
struct ZipEntry {
  std::string name;           // the stored name, byte for byte
  std::uint16_t made_by = 0;  // "version made by": the host system is its high byte
  std::uint16_t flags = 0;    // general purpose bit flags
  std::uint16_t method = 0;   // compression method
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t size = 0;  // declared uncompressed size
  std::uint64_t local_header_offset = 0;
  std::uint32_t external_attributes = 0;

  // The name ends with "/" or a backslash.
  bool is_folder() const;
  // Traditional or strong encryption is flagged: the content cannot be read without a password.
  bool is_encrypted() const;
  // The Unix file mode (type and permission bits) when the entry was made on a Unix host, which records it.
  std::optional<std::uint32_t> unix_mode() const;
  // The name, read as a path with "/" and "\" as separators, stays inside the archive's top level: it is not empty,
  // not absolute, has no drive ("C:") and no ".." that leads above the top.
  bool is_enclosed() const;
};

// The decompressed content of one entry, read in pieces. Holds the archive's file by reference: the file must
// outlive the reader.
class ZipEntryReader {
 public:
  ZipEntryReader(ZipEntryReader&&) noexcept;
  ZipEntryReader& operator=(ZipEntryReader&&) noexcept;
  ~ZipEntryReader();

  // Reads up to buffer.size() decompressed bytes and returns how many were read. Bytes produced are always handed
  // out first; the call after the last of them checks the CRC-32 of all of them and returns 0, or fails with a read
  // error: the CRC-32 differs, the compressed data are corrupt or end early, or the system's error. The declared size
  // is no limit here: a caller that expects that size reads at most one byte more to see whether there is more.
  Result<std::size_t> read(std::span<std::byte> buffer);

 private:
  struct State;
  friend class ZipArchive;
  explicit ZipEntryReader(std::unique_ptr<State> state);
  // A reader of `entry`, whose data start at `data_offset` and have been checked to lie inside `file`.
  static Result<ZipEntryReader> start(RandomAccessFile& file, const ZipEntry& entry, std::uint64_t data_offset);
  Result<std::size_t> finish();
  Result<std::size_t> read_stored(std::span<std::byte> buffer);
  Result<std::size_t> read_deflated(std::span<std::byte> buffer);

  std::unique_ptr<State> state_;
};

// The central directory of one archive.
class ZipArchive {
 public:
  // Finds the end of the central directory (and its ZIP64 records) and reads every entry of the directory, checking
  // that each field stays inside the file. `file` must outlive the archive and the readers it opens. Fails with a
  // short description of what is wrong, or with the system's read error.
  static Result<ZipArchive> read(RandomAccessFile& file);

  // The entries in central-directory order.
  const std::vector<ZipEntry>& entries() const { return entries_; }

  // The first entry whose stored name equals `name` byte for byte, or null. Looked up in an index by name.
  const ZipEntry* find(std::string_view name) const;

  // The same entry, never null, or the error "no entry of that name" when there is none.
  Result<const ZipEntry*> lookup(std::string_view name) const;

  // Opens `entry` (one of entries()) for reading. Refuses an encrypted entry, a compression method other than stored
  // (0) and deflate (8), a local header that is missing or disagrees with the central directory, and a header or
  // data that reach past the file or into the central directory; fails with the system's error when the file cannot
  // be read.
  Result<ZipEntryReader> open(const ZipEntry& entry) const;

 private:
  ZipArchive(RandomAccessFile& file, std::uint64_t directory_offset, std::vector<ZipEntry> entries);

  RandomAccessFile* file_;
  std::uint64_t directory_offset_;  // entries, headers and data, all lie before this offset
  std::vector<ZipEntry> entries_;
  std::vector<std::size_t> by_name_;  // positions in entries_, ordered by name, then by position
};

}  // namespace kvr
