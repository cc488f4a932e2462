/*
 * Tests the ZIP directory reader and entry reader on archives stored on disk and on archives
 * assembled byte by byte in memory. MemoryFile serves a std::string as a RandomAccessFile. build()
 * and build_many() write, in little-endian through put(), a local header and content for each
 * entry, then the central directory records, then the end record. Tests then use patch() to change
 * single fields, so each case carries one fault. open_fixture(), directory_error() and
 * open_error() run ZipArchive::read and then ZipArchive::open, and turn the outcome into a value
 * or error text that the tests compare. Contents are read to their end with read_all(), so the
 * reader's end-of-data CRC-32 check takes part.
 */
#include "zip/zip_archive.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zip/zip_test_support.h"

namespace kvr {
namespace {

using zip_test::fixture;
using zip_test::kHello;
using zip_test::lorem;
using zip_test::read_all;

// An archive held in memory, for directories that no archiver writes.
class MemoryFile final : public RandomAccessFile {
 public:
  explicit MemoryFile(std::string bytes) : bytes_(std::move(bytes)) {}
  std::uint64_t size() const override { return bytes_.size(); }
  // A read at or past the end gives 0 bytes rather than an error, and a read that crosses the end
  // is cut short: with 10 bytes held, offset 8 and a 5-byte buffer copy 2.
  Result<std::size_t> read_at(std::uint64_t offset, std::span<std::byte> buffer) override {
    if (offset >= bytes_.size()) return 0;
    const std::size_t count = std::min<std::size_t>(buffer.size(), bytes_.size() - offset);
    std::memcpy(buffer.data(), bytes_.data() + offset, count);
    return count;
  }

 private:
  std::string bytes_;
};

// Appends the low `width` bytes of `value`, least significant first, as ZIP fields are stored;
// put(out, 0x0102, 2) appends 0x02 then 0x01, and higher bytes are dropped.
void put(std::string& out, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The fields of a one-entry archive that tests change; the content "abc" is stored.
struct Layout {
  std::string name = "abc.txt";
  std::uint32_t crc = 0x352441C2;  // CRC-32 of "abc"
  // Both sizes in the central record; the local header always says 3, so another value makes the
  // two disagree or, at 0xFFFFFFFF, points to a ZIP64 field in central_extra.
  std::uint32_t sizes = 3;
  std::string central_extra;
  // Disk number of the end record; the disk holding the directory is always written as 0.
  std::uint16_t disk = 0;
  // Written to both counts of the end record, while build() always writes exactly one central
  // record.
  std::uint16_t entries = 1;
  std::string comment;
};

// With the default 7-byte name, the 30-byte local header, name and content take offsets 0 to 39,
// the 53-byte central record starts at 40, and the 22-byte end record closes a 115-byte file
// before any comment.
std::string build(const Layout& layout) {
  std::string out;
  put(out, 0x04034b50, 4);
  // Version needed 20, no flags, method 0 (stored), and a zero time and date.
  put(out, 20, 2), put(out, 0, 2), put(out, 0, 2), put(out, 0, 4);
  // The local sizes are fixed at 3, so Layout::sizes changes only the central record.
  put(out, layout.crc, 4), put(out, 3, 4), put(out, 3, 4);
  put(out, layout.name.size(), 2), put(out, 0, 2);
  out += layout.name + "abc";
  // Offset of the central directory, written into the end record below.
  const std::size_t central = out.size();
  put(out, 0x02014b50, 4);
  // Version made by 0x031E has host 3 (Unix) in its high byte, which lets unix_mode() read a mode
  // from the external attributes.
  put(out, 0x031E, 2), put(out, 20, 2), put(out, 0, 2), put(out, 0, 2), put(out, 0, 4);
  put(out, layout.crc, 4), put(out, layout.sizes, 4), put(out, layout.sizes, 4);
  put(out, layout.name.size(), 2), put(out, layout.central_extra.size(), 2), put(out, 0, 2);
  // Disk start and internal attributes 0, a regular-file mode 0100644 in the high half of the
  // external attributes, and the local header at offset 0.
  put(out, 0, 2), put(out, 0, 2), put(out, 0100644u << 16, 4), put(out, 0, 4);
  out += layout.name + layout.central_extra;
  const std::size_t central_size = out.size() - central;
  put(out, 0x06054b50, 4);
  // Disk number, disk of the directory, entries on this disk, entries in total.
  put(out, layout.disk, 2), put(out, 0, 2), put(out, layout.entries, 2), put(out, layout.entries, 2);
  // Directory size and offset, then the comment length, whose 2 bytes limit a comment to 65535
  // bytes.
  put(out, central_size, 4), put(out, central, 4), put(out, layout.comment.size(), 2);
  return out + layout.comment;
}

// An archive of stored entries, each holding its own name as content; each central record carries a comment of
// `comment_size` bytes, so that a few records fill more than the reader's window.
std::string build_many(const std::vector<std::string>& names, std::size_t comment_size = 0) {
  std::string out;
  std::vector<std::size_t> offsets;
  for (const std::string& name : names) {
    // Each local header's offset, written later into its central record so the entry can be found
    // from the directory.
    offsets.push_back(out.size());
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(name.data()), static_cast<uInt>(name.size())));
    put(out, 0x04034b50, 4);
    put(out, 20, 2), put(out, 0, 2), put(out, 0, 2), put(out, 0, 4);
    put(out, crc, 4), put(out, name.size(), 4), put(out, name.size(), 4);
    put(out, name.size(), 2), put(out, 0, 2);
    // The name in the header, then the same bytes as stored content, matching the CRC-32 and sizes
    // written above.
    out += name + name;
  }
  const std::size_t central = out.size();
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(name.data()), static_cast<uInt>(name.size())));
    put(out, 0x02014b50, 4);
    put(out, 0x031E, 2), put(out, 20, 2), put(out, 0, 2), put(out, 0, 2), put(out, 0, 4);
    put(out, crc, 4), put(out, name.size(), 4), put(out, name.size(), 4);
    // Extra length 0, then the comment length; comment_size must fit these 2 bytes, as put() keeps
    // only the low 16 bits.
    put(out, name.size(), 2), put(out, 0, 2), put(out, comment_size, 2);
    put(out, 0, 2), put(out, 0, 2), put(out, 0100644u << 16, 4), put(out, offsets[i], 4);
    // With comment_size 65535 a single record exceeds 64 KiB.
    out += name + std::string(comment_size, 'c');
  }
  const std::size_t central_size = out.size() - central;
  put(out, 0x06054b50, 4);
  put(out, 0, 2), put(out, 0, 2), put(out, names.size(), 2), put(out, names.size(), 2);
  put(out, central_size, 4), put(out, central, 4), put(out, 0, 2);
  return out;
}

// Members are destroyed in reverse order, so the archive goes before the file it was read from.
struct Opened {
  std::unique_ptr<RandomAccessFile> file;
  std::optional<ZipArchive> archive;
};

Opened open_fixture(const std::string& name) {
  Opened opened;
  Result<std::unique_ptr<RandomAccessFile>> file = make_file_reader()->open_random_access(fixture(name));
  // gtest evaluates the streamed message only when the expectation fails, so error() is called
  // only on a failed Result; on failure the archive stays empty, and callers ASSERT on it before
  // use.
  EXPECT_TRUE(file) << name << ": " << file.error().to_string();
  if (!file) return opened;
  opened.file = std::move(*file);
  Result<ZipArchive> archive = ZipArchive::read(*opened.file);
  EXPECT_TRUE(archive) << name << ": " << archive.error().to_string();
  if (archive) opened.archive.emplace(std::move(*archive));
  return opened;
}

// The directory error of an archive that is not readable.
std::string directory_error(RandomAccessFile& file) {
  Result<ZipArchive> archive = ZipArchive::read(file);
  // "read" marks success, so it can never equal an expected error text.
  return archive ? "read" : archive.error().to_string();
}

TEST(ZipArchive, ReadsArchivesOfRealArchivers) {
  struct Case {
    const char* archive;
    bool has_folder;
  };
  // Each fixture holds hello.txt and data/lorem.txt; those marked true also list a data/ folder
  // entry, giving three entries instead of two.
  const Case cases[] = {{"infozip_stored.zip", true}, {"infozip_deflated.zip", true}, {"infozip_streamed.zip", false},
                        {"python_zip64.zip", false},  {"sevenzip_deflate.zip", true}, {"bsdtar.zip", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    Opened opened = open_fixture(c.archive);
    ASSERT_TRUE(opened.archive);
    EXPECT_EQ(opened.archive->entries().size(), c.has_folder ? 3u : 2u);
    for (const auto& [name, content] : {std::pair{"hello.txt", kHello}, std::pair{"data/lorem.txt", lorem()}}) {
      const ZipEntry* entry = opened.archive->find(name);
      ASSERT_NE(entry, nullptr) << name;
      EXPECT_EQ(entry->size, content.size());
      EXPECT_FALSE(entry->is_folder());
      Result<ZipEntryReader> reader = opened.archive->open(*entry);
      ASSERT_TRUE(reader) << reader.error().to_string();
      // Pieces smaller and larger than the reader's own blocks.
      for (std::size_t piece : {7u, 100000u}) {
        // Each piece size gets a fresh reader, since a reader that has passed its end check only
        // returns 0.
        Result<ZipEntryReader> again = opened.archive->open(*entry);
        ASSERT_TRUE(again);
        Result<std::string> read = read_all(*again, piece);
        ASSERT_TRUE(read) << read.error().to_string();
        EXPECT_EQ(*read, content);
      }
    }
    if (c.has_folder) {
      const ZipEntry* folder = opened.archive->find("data/");
      ASSERT_NE(folder, nullptr);
      EXPECT_TRUE(folder->is_folder());
    }
  }
}

TEST(ZipArchive, FindsOnlyTheExactStoredName) {
  Opened opened = open_fixture("infozip_deflated.zip");
  ASSERT_TRUE(opened.archive);
  // Near misses in case, spacing, prefix and folder, plus the empty name; matching is on the exact
  // stored bytes.
  for (const char* name : {"Hello.txt", "HELLO.TXT", "hello.txt ", "./hello.txt", "data", "lorem.txt", ""}) {
    EXPECT_EQ(opened.archive->find(name), nullptr) << name;
    Result<const ZipEntry*> looked = opened.archive->lookup(name);
    ASSERT_FALSE(looked) << name;
    EXPECT_EQ(looked.error().to_string(), "no entry of that name");
  }
  EXPECT_NE(opened.archive->find("hello.txt"), nullptr);
  Result<const ZipEntry*> looked = opened.archive->lookup("hello.txt");
  ASSERT_TRUE(looked);
  // Both calls yield the same entry pointer; lookup() only adds an error for a missing name.
  EXPECT_EQ(*looked, opened.archive->find("hello.txt"));
}

TEST(ZipArchive, RefusesToOpenEncryptedEntriesAndOtherMethods) {
  const struct {
    const char* archive;
    const char* error;
  } cases[] = {
      {"sevenzip_deflate64.zip", "compression method 9 (Deflate64) is not supported"},
      {"sevenzip_bzip2.zip", "compression method 12 (BZip2) is not supported"},
      {"sevenzip_lzma.zip", "compression method 14 (LZMA) is not supported"},
      {"sevenzip_zipcrypto.zip", "entry is encrypted: a password would be needed"},
      {"sevenzip_aes.zip", "entry is encrypted: a password would be needed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    Opened opened = open_fixture(c.archive);
    ASSERT_TRUE(opened.archive);
    const ZipEntry* entry = opened.archive->find("data/lorem.txt");
    ASSERT_NE(entry, nullptr);
    // The directory lists these entries; only opening one refuses it, naming the method number or
    // the encryption.
    Result<ZipEntryReader> reader = opened.archive->open(*entry);
    ASSERT_FALSE(reader);
    EXPECT_EQ(reader.error().to_string(), c.error);
  }
}

TEST(ZipArchive, ReportsDamagedArchives) {
  const struct {
    const char* archive;
    const char* error;
  } cases[] = {
      {"fault_crc.zip", "CRC-32 mismatch"},
      {"fault_local_header.zip", "local header is invalid"},
      {"fault_directory_outside.zip", "central directory lies outside the archive"},
      {"fault_truncated.zip", "not a ZIP archive"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    Result<std::unique_ptr<RandomAccessFile>> file = make_file_reader()->open_random_access(fixture(c.archive));
    ASSERT_TRUE(file);
    std::string error = "no error";
    // Each stage runs only if the one before succeeded, so the error comes from the first stage
    // that fails, and "no error" stays when all succeed.
    if (Result<ZipArchive> archive = ZipArchive::read(**file); !archive) {
      error = archive.error().to_string();
    } else if (Result<ZipEntryReader> reader = archive->open(archive->entries().at(0)); !reader) {
      error = reader.error().to_string();
    } else if (Result<std::string> content = read_all(*reader); !content) {
      error = content.error().to_string();
    }
    EXPECT_EQ(error, c.error);
  }
}

TEST(ZipArchive, HandsOutEveryByteBeforeCheckingTheEnd) {
  // A caller that expects the declared size reads one byte more; it must get that byte, not an error.
  Opened opened = open_fixture("fault_longer.zip");
  ASSERT_TRUE(opened.archive);
  const ZipEntry& entry = opened.archive->entries().at(0);
  Result<ZipEntryReader> reader = opened.archive->open(entry);
  ASSERT_TRUE(reader);
  // One byte beyond the declared size; since the whole buffer must equal lorem(), the declared
  // size is one less than the content the stream holds.
  std::string buffer(entry.size + 1, '\0');
  std::size_t total = 0;
  while (total < buffer.size()) {
    Result<std::size_t> got = reader->read(std::as_writable_bytes(std::span(buffer)).subspan(total));
    ASSERT_TRUE(got) << got.error().to_string();
    // A read of 0 would mean the reader stopped at the declared size.
    ASSERT_NE(*got, 0u);
    total += *got;
  }
  EXPECT_EQ(buffer, lorem());
  // The CRC-32 is that of the real content, which is all the reader checks: its end comes without error.
  EXPECT_EQ(reader->read(std::as_writable_bytes(std::span(buffer))).value_or(99), 0u);
}

TEST(ZipArchive, ReadsEntryFacts) {
  Opened opened = open_fixture("infozip_symlink.zip");
  ASSERT_TRUE(opened.archive);
  const ZipEntry* link = opened.archive->find("link.txt");
  ASSERT_NE(link, nullptr);
  // 0120777 is a symbolic link with all permissions; 0100644 is a regular file.
  EXPECT_EQ(link->unix_mode(), 0120777u);
  EXPECT_EQ(opened.archive->find("hello.txt")->unix_mode(), 0100644u);

  ZipEntry windows_made;
  windows_made.made_by = 0x0014;  // host 0: MS-DOS and Windows, whose attributes hold no Unix mode
  windows_made.external_attributes = 0120777u << 16;
  // Same attribute bits, but host 0 in the high byte of made_by gives no mode.
  EXPECT_EQ(windows_made.unix_mode(), std::nullopt);
}

TEST(ZipEntry, TellsEnclosedNames) {
  const struct {
    const char* name;
    bool enclosed;
  } cases[] = {
      {"a.txt", true},
      {"BepInEx/plugins/x.dll", true},
      {"a/../b.txt", true},
      {"a/./b", true},
      {"a\\..\\b", true},
      {"./a", true},
      {"a//b", true},
      {"..a/b", true},
      {"", false},
      {"/a.txt", false},
      {"\\a.txt", false},
      {"\\\\server\\a", false},
      {"C:a.txt", false},
      {"c:/a.txt", false},
      {"../a.txt", false},
      {"a/../../b", false},
      {"a\\..\\..\\b", false},
      {"..", false},
      {"a/b/../../..", false},
  };
  // The table treats backslash as a separator and ".." as one level up: "a/../b.txt" goes to depth
  // 1, 0, 1 and stays inside, while "a/../../b" reaches -1. Leading separators, drive letters and
  // the empty name are refused, and "..a" is an ordinary name.
  for (const auto& c : cases) {
    ZipEntry entry;
    entry.name = c.name;
    EXPECT_EQ(entry.is_enclosed(), c.enclosed) << c.name;
  }
}

TEST(ZipEntry, TellsFolderEntries) {
  for (const auto& [name, folder] : {std::pair{"a/", true}, std::pair{"a\\", true}, std::pair{"a", false},
                                     std::pair{"a/b.txt", false}, std::pair{"", false}}) {
    ZipEntry entry;
    entry.name = name;
    // A trailing slash or backslash marks a folder; the empty name is not one.
    EXPECT_EQ(entry.is_folder(), folder) << name;
  }
}

TEST(ZipArchive, FindsTheEndRecordBehindAComment) {
  for (const std::string& comment : {std::string(), std::string("a comment"), std::string(65535, 'c'),
                                     std::string("PK\x05\x06 inside the comment")}) {
    Layout layout;
    layout.comment = comment;
    MemoryFile file(build(layout));
    Result<ZipArchive> archive = ZipArchive::read(file);
    ASSERT_TRUE(archive) << comment.size() << ": " << archive.error().to_string();
    Result<ZipEntryReader> reader = archive->open(archive->entries().at(0));
    ASSERT_TRUE(reader);
    EXPECT_EQ(read_all(*reader).value_or("error"), "abc");
  }
}

TEST(ZipArchive, RefusesMalformedDirectories) {
  Layout spanned;
  spanned.disk = 1;
  Layout too_many;
  // Two entries are claimed while only one central record follows, so the directory runs out.
  too_many.entries = 2;
  Layout zip64_missing;  // sizes say "see the ZIP64 field", which is absent
  zip64_missing.sizes = 0xFFFFFFFF;
  Layout zip64_short = zip64_missing;
  zip64_short.central_extra = std::string("\x01\x00\x08\x00", 4) + std::string(8, '\0');  // one size of two
  // The bare 4-byte signature is shorter than an end record, and 100 zero bytes hold no signature
  // at all.
  const struct {
    std::string bytes;
    const char* error;
  } cases[] = {
      {build(spanned), "archive spans several disks"},
      {build(too_many), "central directory is truncated"},
      {build(zip64_missing), "central directory entry is invalid"},
      {build(zip64_short), "central directory entry is invalid"},
      {"PK\x05\x06", "not a ZIP archive"},
      {std::string(100, '\0'), "not a ZIP archive"},
  };
  for (const auto& c : cases) {
    MemoryFile file(c.bytes);
    EXPECT_EQ(directory_error(file), c.error);
  }
}

TEST(ZipArchive, AppliesZip64Sizes) {
  Layout layout;
  layout.sizes = 0xFFFFFFFF;
  // ZIP64 extra block: header ID 1 and data length 16, then the uncompressed and compressed sizes
  // as 8-byte values.
  layout.central_extra = std::string("\x01\x00\x10\x00", 4);
  put(layout.central_extra, 3, 8);
  put(layout.central_extra, 3, 8);
  MemoryFile file(build(layout));
  Result<ZipArchive> archive = ZipArchive::read(file);
  ASSERT_TRUE(archive) << archive.error().to_string();
  EXPECT_EQ(archive->entries().at(0).size, 3u);
  EXPECT_EQ(archive->entries().at(0).compressed_size, 3u);
  Result<ZipEntryReader> reader = archive->open(archive->entries().at(0));
  ASSERT_TRUE(reader);
  EXPECT_EQ(read_all(*reader).value_or("error"), "abc");
}

// What opening the one entry of `bytes` gives: "opened" or the error.
std::string open_error(const std::string& bytes) {
  MemoryFile file(bytes);
  Result<ZipArchive> archive = ZipArchive::read(file);
  // The "directory: " prefix keeps a failed read apart from a failed open.
  if (!archive) return "directory: " + archive.error().to_string();
  Result<ZipEntryReader> reader = archive->open(archive->entries().at(0));
  return reader ? "opened" : reader.error().to_string();
}

// Overwrites `width` bytes at `at` with `value` in little-endian order; the string keeps its
// length.
void patch(std::string& bytes, std::size_t at, std::uint64_t value, int width) {
  std::string field;
  put(field, value, width);
  bytes.replace(at, field.size(), field);
}

TEST(ZipArchive, RefusesAnEntryThatLeavesItsPlace) {
  // In build()'s layout the content "abc" takes bytes 37 to 39 and the central directory starts at 40.
  constexpr std::size_t kCentral = 40;
  // The local header offset lies 42 bytes into the central record, after its fixed fields.
  constexpr std::size_t kLocalOffsetField = kCentral + 42;

  std::string extra_past_end = build(Layout{});
  // The data would then start at 30 + 7 + 65535 = 65572, far past the end of the 115-byte file.
  patch(extra_past_end, 28, 0xFFFF, 2);  // the local extra field's length

  Layout past_end;
  // The central record claims 1000 bytes from offset 37, ending at 1037 in a 115-byte file.
  past_end.sizes = 1000;
  Layout into_directory;  // one byte more than "abc": the last one is the directory's signature
  into_directory.sizes = 4;

  // A copy of the local header as the archive's comment, its name cut off by the end of the file.
  Layout cut_name;
  // The 30 copied header bytes claim a 7-byte name, but only "abc" follows before the file ends:
  // 37 bytes are needed and 33 are there.
  cut_name.comment = build(Layout{}).substr(0, 30) + "abc";
  std::string name_past_end = build(cut_name);
  // Points the central record at the copied header, where the comment begins.
  patch(name_past_end, kLocalOffsetField, name_past_end.size() - cut_name.comment.size(), 4);

  // A whole copy of the local header and content as the comment: inside the file, but not where entries are.
  Layout behind;
  behind.comment = build(Layout{}).substr(0, kCentral);
  std::string entry_behind = build(behind);
  // The central record now points past itself, at the copy held in the comment.
  patch(entry_behind, kLocalOffsetField, entry_behind.size() - behind.comment.size(), 4);

  // ZIP64 values near 2^64, where offset + size would wrap around.
  Layout far_offset;
  far_offset.central_extra = std::string("\x01\x00\x08\x00", 4);
  // Only the offset will read 0xFFFFFFFF, so the single 8-byte ZIP64 value is the offset:
  // 0xFFFFFFFFFFFFFFF0 plus the 30-byte header wraps to 14, inside the file, yet it must be
  // refused.
  put(far_offset.central_extra, 0xFFFFFFFFFFFFFFF0u, 8);
  std::string wrapping_offset = build(far_offset);
  // build() wrote offset 0; the patch makes the offset be taken from the ZIP64 field.
  patch(wrapping_offset, kLocalOffsetField, 0xFFFFFFFF, 4);
  Layout huge_size;
  huge_size.sizes = 0xFFFFFFFF;
  huge_size.central_extra = std::string("\x01\x00\x10\x00", 4);
  put(huge_size.central_extra, 3, 8);
  // Compressed size 2^64 - 1: starting at data offset 37, the end wraps around to 36.
  put(huge_size.central_extra, 0xFFFFFFFFFFFFFFFFu, 8);

  const struct {
    const char* name;
    std::string bytes;
    const char* error;
  } cases[] = {
      {"extra field past the end", extra_past_end, "entry data lie outside the archive"},
      {"data past the end", build(past_end), "entry data lie outside the archive"},
      {"data into the central directory", build(into_directory), "entry overlaps the central directory"},
      {"local name past the end", name_past_end, "local header lies outside the archive"},
      {"ZIP64 offset wrapping around", wrapping_offset, "local header lies outside the archive"},
      {"ZIP64 size wrapping around", build(huge_size), "entry data lie outside the archive"},
      {"whole entry behind the central directory", entry_behind, "entry overlaps the central directory"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(open_error(c.bytes), c.error) << c.name;
  }
  // The unpatched layout opens, so each refusal above comes from its single change.
  EXPECT_EQ(open_error(build(Layout{})), "opened");
}

TEST(ZipArchive, RefusesALocalHeaderThatDisagrees) {
  Layout layout;
  std::string bytes = build(layout);
  // read() still succeeds; only open() compares the local header with the central record.
  bytes[30] = 'X';  // the local header's copy of the name
  MemoryFile file(bytes);
  Result<ZipArchive> archive = ZipArchive::read(file);
  ASSERT_TRUE(archive);
  Result<ZipEntryReader> reader = archive->open(archive->entries().at(0));
  ASSERT_FALSE(reader);
  EXPECT_EQ(reader.error().to_string(), "local header does not match the central directory");
}

// Directories larger than what the reader holds at once: many short records, and long records that straddle its
// window; every entry is read, in order, and found by name, the first of two of the same name.
TEST(ZipArchive, ReadsAndIndexesDirectoriesLargerThanItsWindow) {
  const struct {
    std::size_t count;
    std::size_t comment_size;
  } cases[] = {{20000, 0}, {12, 65535}, {3, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + " entries, comments of " + std::to_string(c.comment_size));
    std::vector<std::string> names;
    // Numbers run from count down to 1, so names come in descending order and none ends in
    // entry-0.
    for (std::size_t i = 0; i < c.count; ++i) names.push_back("mods/entry-" + std::to_string(c.count - i) + ".dll");
    names.push_back(names[1]);  // a second entry of that name, with the same content
    MemoryFile file(build_many(names, c.comment_size));
    Result<ZipArchive> archive = ZipArchive::read(file);
    ASSERT_TRUE(archive) << archive.error().to_string();
    ASSERT_EQ(archive->entries().size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) ASSERT_EQ(archive->entries()[i].name, names[i]) << i;
    // The first entry, the duplicated second one, the middle one and the last one; with count 3
    // these are 0, 1, 1 and 2.
    for (std::size_t i : {std::size_t{0}, std::size_t{1}, c.count / 2, c.count - 1}) {
      const ZipEntry* entry = archive->find(names[i]);
      // For index 1, pointer equality shows that the appended duplicate loses to the first entry
      // of that name.
      ASSERT_EQ(entry, &archive->entries()[i]) << names[i];
      Result<ZipEntryReader> reader = archive->open(*entry);
      ASSERT_TRUE(reader) << reader.error().to_string();
      EXPECT_EQ(read_all(*reader).value_or("error"), names[i]);
    }
    EXPECT_EQ(archive->find("mods/entry-0.dll"), nullptr);
    // A prefix shared by every name matches none.
    EXPECT_EQ(archive->find("mods/entry-"), nullptr);
  }
}

// A directory that claims one entry more than it holds runs out after the window has been refilled.
TEST(ZipArchive, RefusesALargeDirectoryThatEndsEarly) {
  std::vector<std::string> names;
  for (int i = 0; i < 10; ++i) names.push_back("entry-" + std::to_string(i));
  // Ten records with 60000-byte comments make a directory of about 600 KB.
  std::string bytes = build_many(names, 60000);
  // The end record's two entry counts, 22 and 20 bytes before the end.
  bytes[bytes.size() - 14] = bytes[bytes.size() - 12] = 11;
  MemoryFile file(bytes);
  // The claimed eleventh record would begin where the end record lies, so the directory is
  // reported as truncated.
  EXPECT_EQ(directory_error(file), "central directory is truncated");
}

}  // namespace
}  // namespace kvr
