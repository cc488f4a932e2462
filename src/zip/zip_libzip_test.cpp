// Every committed archive read by our reader and by libzip: the same entries, sizes and contents, and the same
// refusals, except where we are deliberately stricter: compression methods other than stored and deflate, which
// libzip may read, and a damaged local header signature, which libzip does not check.
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zip/zip_archive.h"
#include "zip/zip_test_support.h"

namespace kvr {
namespace {

struct LibzipArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct LibzipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// libzip's verdict on one entry: its content, or nothing when it refuses or fails to read it.
std::optional<std::string> libzip_content(zip_t* archive, zip_uint64_t index) {
  std::unique_ptr<zip_file_t, LibzipFileCloser> file(zip_fopen_index(archive, index, 0));
  if (!file) return std::nullopt;
  std::string content;
  char buffer[4096];
  for (;;) {
    const zip_int64_t got = zip_fread(file.get(), buffer, sizeof buffer);
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  // libzip reports a CRC-32 mismatch only when the file is closed.
  if (zip_fclose(file.release()) != 0) return std::nullopt;
  return content;
}

std::vector<std::filesystem::path> fixtures() {
  std::vector<std::filesystem::path> found;
  for (const auto& item : std::filesystem::directory_iterator(KVR_ZIP_TESTDATA)) {
    if (item.path().extension() == ".zip") found.push_back(item.path());
  }
  std::ranges::sort(found);
  return found;
}

TEST(ZipArchiveAgainstLibzip, AgreesOnEveryCommittedArchive) {
  const std::vector<std::filesystem::path> archives = fixtures();
  ASSERT_GE(archives.size(), 10u);
  for (const std::filesystem::path& path : archives) {
    SCOPED_TRACE(path.filename().string());
    int error = 0;
    std::unique_ptr<zip_t, LibzipArchiveCloser> theirs(zip_open(path.c_str(), ZIP_RDONLY, &error));
    Result<std::unique_ptr<RandomAccessFile>> file = make_file_reader()->open_random_access(path);
    ASSERT_TRUE(file);
    Result<ZipArchive> ours = ZipArchive::read(**file);
    ASSERT_EQ(ours.has_value(), theirs != nullptr) << (ours ? "libzip refused" : ours.error().to_string());
    if (!ours) continue;

    ASSERT_EQ(ours->entries().size(), static_cast<std::size_t>(zip_get_num_entries(theirs.get(), 0)));
    for (std::size_t index = 0; index < ours->entries().size(); ++index) {
      const ZipEntry& entry = ours->entries()[index];
      SCOPED_TRACE(entry.name);
      zip_stat_t stat;
      ASSERT_EQ(zip_stat_index(theirs.get(), index, ZIP_FL_ENC_RAW, &stat), 0);
      EXPECT_EQ(entry.name, stat.name);
      EXPECT_EQ(entry.size, stat.size);
      EXPECT_EQ(entry.compressed_size, stat.comp_size);
      EXPECT_EQ(entry.crc32, stat.crc);
      // libzip gives an AES entry's inner method; the stored method is 99.
      if (entry.method != 99) {
        EXPECT_EQ(entry.method, stat.comp_method);
      }
      EXPECT_EQ(entry.is_encrypted(), stat.encryption_method != ZIP_EM_NONE);

      std::optional<std::string> our_content;
      std::string our_error;
      if (Result<ZipEntryReader> reader = ours->open(entry); !reader) {
        our_error = reader.error().to_string();
      } else if (Result<std::string> content = zip_test::read_all(*reader); !content) {
        our_error = content.error().to_string();
      } else {
        our_content = *content;
      }
      const std::optional<std::string> their_content = libzip_content(theirs.get(), index);
      if (their_content && !our_content && !entry.is_encrypted() && entry.method != 0 && entry.method != 8) {
        // libzip reads this method; we only ever read stored and deflate, and say so.
        EXPECT_NE(our_error.find("is not supported"), std::string::npos) << our_error;
        continue;
      }
      if (path.filename() == "fault_local_header.zip") {
        EXPECT_TRUE(their_content.has_value());
        EXPECT_EQ(our_error, "local header is invalid");
        continue;
      }
      EXPECT_EQ(our_content.has_value(), their_content.has_value()) << our_error;
      if (our_content && their_content) {
        EXPECT_EQ(*our_content, *their_content);
      }
    }
  }
}

}  // namespace
}  // namespace kvr
