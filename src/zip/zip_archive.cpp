#include "zip/zip_archive.h"

#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <numeric>
#include <utility>

namespace kvr {
namespace {

// Little-endian fields read in order from bytes whose length the caller has checked.
class ByteReader {
 public:
  explicit ByteReader(std::span<const std::byte> bytes) : bytes_(bytes) {}

  std::size_t left() const { return bytes_.size(); }
  std::uint16_t u16() { return static_cast<std::uint16_t>(number(2)); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(number(4)); }
  std::uint64_t u64() { return number(8); }
  void skip(std::size_t count) { (void)take(count); }
  // The next `count` bytes, or what is left when fewer are.
  std::span<const std::byte> take(std::size_t count) {
    const std::span<const std::byte> taken = bytes_.first(std::min(count, bytes_.size()));
    bytes_ = bytes_.subspan(taken.size());
    return taken;
  }

 private:
  std::uint64_t number(std::size_t width) {
    std::uint64_t value = 0;
    const std::span<const std::byte> bytes = take(width);
    for (std::size_t i = bytes.size(); i-- > 0;) value = (value << 8) | std::to_integer<std::uint64_t>(bytes[i]);
    return value;
  }

  std::span<const std::byte> bytes_;
};

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;

constexpr std::size_t kEndSize = 22;
constexpr std::size_t kMaxCommentSize = 0xFFFF;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;

constexpr std::uint16_t kZip64ExtraId = 0x0001;
constexpr std::uint16_t kUnixHost = 3;
constexpr std::uint16_t kEncryptedFlag = 0x0001;
constexpr std::uint16_t kDataDescriptorFlag = 0x0008;
constexpr std::uint16_t kStrongEncryptionFlag = 0x0040;

// Where the central directory lies and how many entries it claims.
struct Directory {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t entries = 0;
  std::uint64_t limit = 0;  // the directory must end at or before this offset
};

// Reads exactly `buffer.size()` bytes at `offset`; `outside` is the error when the file ends first.
Result<void> read_exactly(RandomAccessFile& file, std::uint64_t offset, std::span<std::byte> buffer,
                          std::string_view outside) {
  if (offset > file.size() || buffer.size() > file.size() - offset) return Error(std::string(outside));
  Result<std::size_t> got = file.read_at(offset, buffer);
  if (!got) return got.error();
  // The file shrank since it was opened.
  if (*got != buffer.size()) return Error(std::string(outside));
  return ok();
}

// Replaces the ZIP64 directory values by those of the ZIP64 end record when the locator is there.
Result<void> apply_zip64_end(RandomAccessFile& file, std::uint64_t end_offset, Directory& directory) {
  if (end_offset < kZip64LocatorSize) return ok();
  std::array<std::byte, kZip64LocatorSize> locator;
  if (Result<void> read = read_exactly(file, end_offset - kZip64LocatorSize, locator, "ZIP64 locator is invalid");
      !read) {
    return read;
  }
  ByteReader at(locator);
  if (at.u32() != kZip64LocatorSignature) return ok();
  const std::uint32_t end_disk = at.u32();
  const std::uint64_t zip64_offset = at.u64();
  const std::uint32_t disks = at.u32();
  if (end_disk != 0 || disks > 1) return Error("archive spans several disks");

  std::array<std::byte, kZip64EndSize> record;
  if (zip64_offset > end_offset - kZip64LocatorSize || end_offset - kZip64LocatorSize - zip64_offset < kZip64EndSize) {
    return Error("ZIP64 end of central directory lies outside the archive");
  }
  if (Result<void> read =
          read_exactly(file, zip64_offset, record, "ZIP64 end of central directory lies outside the archive");
      !read) {
    return read;
  }
  ByteReader fields(record);
  if (fields.u32() != kZip64EndSignature) return Error("ZIP64 end of central directory is invalid");
  fields.skip(8 + 2 + 2);  // record size, versions
  const std::uint32_t disk = fields.u32();
  const std::uint32_t directory_disk = fields.u32();
  const std::uint64_t disk_entries = fields.u64();
  directory.entries = fields.u64();
  directory.size = fields.u64();
  directory.offset = fields.u64();
  directory.limit = zip64_offset;
  if (disk != 0 || directory_disk != 0 || disk_entries != directory.entries) {
    return Error("archive spans several disks");
  }
  return ok();
}

// Finds the end of central directory record, searching back from the end of the file over a comment of up to
// 65,535 bytes. A signature inside the comment is skipped when its record does not fit the file.
Result<Directory> find_directory(RandomAccessFile& file) {
  const std::uint64_t size = file.size();
  if (size < kEndSize) return Error("not a ZIP archive");
  const std::size_t tail_size = static_cast<std::size_t>(std::min<std::uint64_t>(size, kEndSize + kMaxCommentSize));
  std::vector<std::byte> tail(tail_size);
  if (Result<void> read = read_exactly(file, size - tail_size, tail, "not a ZIP archive"); !read) return read.error();

  for (std::size_t at = tail_size - kEndSize + 1; at-- > 0;) {
    ByteReader record{std::span(tail).subspan(at, kEndSize)};
    if (record.u32() != kEndSignature) continue;
    const std::uint16_t disk = record.u16();
    const std::uint16_t directory_disk = record.u16();
    const std::uint16_t disk_entries = record.u16();
    const std::uint16_t entries = record.u16();
    const std::uint32_t directory_size = record.u32();
    const std::uint32_t directory_offset = record.u32();
    const std::uint16_t comment_size = record.u16();
    if (at + kEndSize + comment_size > tail_size) continue;

    const std::uint64_t end_offset = size - tail_size + at;
    Directory directory{directory_offset, directory_size, entries, end_offset};
    if (Result<void> zip64 = apply_zip64_end(file, end_offset, directory); !zip64) return zip64.error();
    // Without ZIP64 records the 16-bit fields are the whole truth.
    if (directory.limit == end_offset && (disk != 0 || directory_disk != 0 || disk_entries != entries)) {
      return Error("archive spans several disks");
    }
    return directory;
  }
  return Error("not a ZIP archive");
}

// Applies the ZIP64 extended information of `extra` to the fields that the central record left at their maximum.
Result<void> apply_zip64_extra(std::span<const std::byte> extra, std::uint16_t start_disk, ZipEntry& entry) {
  const bool wants_size = entry.size == 0xFFFFFFFF;
  const bool wants_compressed = entry.compressed_size == 0xFFFFFFFF;
  const bool wants_offset = entry.local_header_offset == 0xFFFFFFFF;
  const bool wants_disk = start_disk == 0xFFFF;
  if (!wants_size && !wants_compressed && !wants_offset && !wants_disk) return ok();

  ByteReader fields(extra);
  while (fields.left() >= 4) {
    const std::uint16_t id = fields.u16();
    const std::uint16_t length = fields.u16();
    if (length > fields.left()) break;
    ByteReader data(fields.take(length));
    if (id != kZip64ExtraId) continue;
    const std::size_t needed = 8 * (wants_size + wants_compressed + wants_offset) + 4 * wants_disk;
    if (data.left() < needed) return Error("central directory entry is invalid");
    if (wants_size) entry.size = data.u64();
    if (wants_compressed) entry.compressed_size = data.u64();
    if (wants_offset) entry.local_header_offset = data.u64();
    if (wants_disk && data.u32() != 0) return Error("archive spans several disks");
    return ok();
  }
  return Error("central directory entry is invalid");
}

// The central directory read front to back through a window of bounded size: the entries of a large archive are held
// once, not beside a copy of the directory's bytes.
class DirectoryStream {
 public:
  // The window holds the longest record: its fixed part and three fields of up to 65,535 bytes.
  static constexpr std::size_t kLongestRecord = kCentralSize + 3 * std::size_t{0xFFFF};

  DirectoryStream(RandomAccessFile& file, std::uint64_t offset, std::uint64_t size)
      : file_(file),
        next_offset_(offset),
        unread_(size),
        window_(static_cast<std::size_t>(std::min<std::uint64_t>(size, 4 * kLongestRecord / 3))) {}

  // Bytes of the directory not yet taken.
  std::uint64_t left() const { return unread_ + (filled_ - start_); }

  // The next `count` bytes (at most kLongestRecord, at most left()), which stay in place until taken.
  Result<std::span<const std::byte>> peek(std::size_t count) {
    if (filled_ - start_ < count) {
      std::copy(window_.begin() + static_cast<std::ptrdiff_t>(start_),
                window_.begin() + static_cast<std::ptrdiff_t>(filled_), window_.begin());
      filled_ -= start_;
      start_ = 0;
      const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(window_.size() - filled_, unread_));
      if (Result<void> read = read_exactly(file_, next_offset_, std::span(window_).subspan(filled_, wanted),
                                           "central directory lies outside the archive");
          !read) {
        return read.error();
      }
      next_offset_ += wanted;
      unread_ -= wanted;
      filled_ += wanted;
    }
    return std::span<const std::byte>(window_).subspan(start_, count);
  }

  void take(std::size_t count) { start_ += count; }

 private:
  RandomAccessFile& file_;
  std::uint64_t next_offset_;  // of the first byte not yet in the window
  std::uint64_t unread_;       // bytes of the directory not yet in the window
  std::vector<std::byte> window_;
  std::size_t start_ = 0;   // first byte of the window not yet taken
  std::size_t filled_ = 0;  // end of the bytes read into the window
};

// Reads the next central directory record from `records`.
Result<ZipEntry> read_central_record(DirectoryStream& records) {
  if (records.left() < kCentralSize) return Error("central directory is truncated");
  Result<std::span<const std::byte>> fixed = records.peek(kCentralSize);
  if (!fixed) return fixed.error();
  ByteReader record(*fixed);
  if (record.u32() != kCentralSignature) return Error("central directory entry is invalid");
  ZipEntry entry;
  entry.made_by = record.u16();
  record.skip(2);  // version needed
  entry.flags = record.u16();
  entry.method = record.u16();
  record.skip(4);  // time and date
  entry.crc32 = record.u32();
  entry.compressed_size = record.u32();
  entry.size = record.u32();
  const std::uint16_t name_size = record.u16();
  const std::uint16_t extra_size = record.u16();
  const std::uint16_t comment_size = record.u16();
  const std::uint16_t start_disk = record.u16();
  record.skip(2);  // internal attributes
  entry.external_attributes = record.u32();
  entry.local_header_offset = record.u32();
  const std::size_t variable = std::size_t{name_size} + extra_size + comment_size;
  if (variable > records.left() - kCentralSize) return Error("central directory is truncated");
  Result<std::span<const std::byte>> whole = records.peek(kCentralSize + variable);
  if (!whole) return whole.error();
  records.take(kCentralSize + variable);
  ByteReader fields(whole->subspan(kCentralSize));
  const std::span<const std::byte> name = fields.take(name_size);
  entry.name.assign(reinterpret_cast<const char*>(name.data()), name.size());
  const std::span<const std::byte> extra = fields.take(extra_size);
  if (Result<void> zip64 = apply_zip64_extra(extra, start_disk, entry); !zip64) return zip64.error();
  if (start_disk != 0 && start_disk != 0xFFFF) return Error("archive spans several disks");
  return entry;
}

std::string method_name(std::uint16_t method) {
  switch (method) {
    case 9:
      return " (Deflate64)";
    case 12:
      return " (BZip2)";
    case 14:
      return " (LZMA)";
    case 93:
      return " (Zstandard)";
    case 95:
      return " (XZ)";
    case 98:
      return " (PPMd)";
    default:
      return "";
  }
}

}  // namespace

bool ZipEntry::is_folder() const { return !name.empty() && (name.back() == '/' || name.back() == '\\'); }

bool ZipEntry::is_encrypted() const { return (flags & (kEncryptedFlag | kStrongEncryptionFlag)) != 0 || method == 99; }

std::optional<std::uint32_t> ZipEntry::unix_mode() const {
  if ((made_by >> 8) != kUnixHost) return std::nullopt;
  return external_attributes >> 16;
}

bool ZipEntry::is_enclosed() const {
  if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
  const auto is_letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (name.size() >= 2 && is_letter(name[0]) && name[1] == ':') return false;
  std::size_t depth = 0;
  std::size_t start = 0;
  while (start <= name.size()) {
    const std::size_t end = std::min(name.find_first_of("/\\", start), name.size());
    const std::string_view component = std::string_view(name).substr(start, end - start);
    if (component == "..") {
      if (depth == 0) return false;
      --depth;
    } else if (!component.empty() && component != ".") {
      ++depth;
    }
    start = end + 1;
  }
  return true;
}

Result<ZipArchive> ZipArchive::read(RandomAccessFile& file) {
  Result<Directory> directory = find_directory(file);
  if (!directory) return directory.error();
  if (directory->offset > directory->limit || directory->size > directory->limit - directory->offset) {
    return Error("central directory lies outside the archive");
  }
  // Each record takes at least 46 bytes, which bounds what a forged entry count can make us reserve.
  if (directory->entries > directory->size / kCentralSize) return Error("central directory is truncated");

  std::vector<ZipEntry> entries;
  entries.reserve(static_cast<std::size_t>(directory->entries));
  DirectoryStream records(file, directory->offset, directory->size);
  for (std::uint64_t index = 0; index < directory->entries; ++index) {
    Result<ZipEntry> entry = read_central_record(records);
    if (!entry) return entry.error();
    entries.push_back(std::move(*entry));
  }
  return ZipArchive(file, directory->offset, std::move(entries));
}

ZipArchive::ZipArchive(RandomAccessFile& file, std::uint64_t directory_offset, std::vector<ZipEntry> entries)
    : file_(&file), directory_offset_(directory_offset), entries_(std::move(entries)), by_name_(entries_.size()) {
  std::iota(by_name_.begin(), by_name_.end(), std::size_t{0});
  // Entries of one name keep their directory order, so the first of them is found.
  std::ranges::sort(by_name_, [this](std::size_t a, std::size_t b) {
    const int order = entries_[a].name.compare(entries_[b].name);
    return order < 0 || (order == 0 && a < b);
  });
}

const ZipEntry* ZipArchive::find(std::string_view name) const {
  const auto found = std::ranges::lower_bound(
      by_name_, name, std::less<>(), [this](std::size_t index) -> std::string_view { return entries_[index].name; });
  if (found == by_name_.end() || entries_[*found].name != name) return nullptr;
  return &entries_[*found];
}

Result<const ZipEntry*> ZipArchive::lookup(std::string_view name) const {
  const ZipEntry* entry = find(name);
  if (entry == nullptr) return Error("no entry of that name");
  return entry;
}

Result<ZipEntryReader> ZipArchive::open(const ZipEntry& entry) const {
  if (entry.is_encrypted()) return Error("entry is encrypted: a password would be needed");
  if (entry.method != 0 && entry.method != 8) {
    return Error("compression method " + std::to_string(entry.method) + method_name(entry.method) +
                 " is not supported");
  }

  std::array<std::byte, kLocalSize> header;
  if (Result<void> read =
          read_exactly(*file_, entry.local_header_offset, header, "local header lies outside the archive");
      !read) {
    return read.error();
  }
  ByteReader fields(header);
  if (fields.u32() != kLocalSignature) return Error("local header is invalid");
  fields.skip(2);  // version needed
  const std::uint16_t flags = fields.u16();
  const std::uint16_t method = fields.u16();
  fields.skip(4);  // time and date
  const std::uint32_t crc32 = fields.u32();
  fields.skip(8);  // sizes: the central directory's are the ones that count, ZIP64 or not
  const std::uint16_t name_size = fields.u16();
  const std::uint16_t extra_size = fields.u16();
  // With a data descriptor the local CRC may be zero; the descriptor repeats the central directory's value.
  const bool crc_disagrees = (flags & kDataDescriptorFlag) == 0 && crc32 != entry.crc32;
  if (method != entry.method || (flags & kEncryptedFlag) != (entry.flags & kEncryptedFlag) || crc_disagrees ||
      name_size != entry.name.size()) {
    return Error("local header does not match the central directory");
  }
  std::string name(name_size, '\0');
  if (Result<void> read =
          read_exactly(*file_, entry.local_header_offset + kLocalSize, std::as_writable_bytes(std::span(name)),
                       "local header lies outside the archive");
      !read) {
    return read.error();
  }
  if (name != entry.name) return Error("local header does not match the central directory");

  const std::uint64_t data_offset = entry.local_header_offset + kLocalSize + name_size + extra_size;
  if (data_offset > file_->size() || entry.compressed_size > file_->size() - data_offset) {
    return Error("entry data lie outside the archive");
  }
  // Data that ran on into the directory (or an entry placed after it) would hand out the directory's own bytes as
  // content: no archiver writes that, only a forged or damaged archive.
  if (data_offset + entry.compressed_size > directory_offset_) return Error("entry overlaps the central directory");
  return ZipEntryReader::start(*file_, entry, data_offset);
}

}  // namespace kvr
