#include "platform/file_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/testing/odd_files.h"
#include "platform/testing/temp_folder.h"

namespace kvr {
namespace {

std::string read_at(RandomAccessFile& file, std::uint64_t offset, std::size_t count) {
  std::string buffer(count, '?');
  Result<std::size_t> got = file.read_at(offset, std::as_writable_bytes(std::span(buffer)));
  if (!got) return "error: " + got.error().to_string();
  buffer.resize(*got);
  return buffer;
}

TEST(RandomAccessFile, ReadsAtAnyOffsetUpToTheEnd) {
  TempFolder folder;
  // Larger than one read of the system's, so that a read spans several.
  const std::string content = std::string(200000, 'x') + "0123456789";
  Result<std::unique_ptr<RandomAccessFile>> file =
      make_file_reader()->open_random_access(folder.write("archive.zip", content));
  ASSERT_TRUE(file) << file.error().to_string();
  EXPECT_EQ((*file)->size(), content.size());
  EXPECT_EQ(read_at(**file, 200000, 4), "0123");
  EXPECT_EQ(read_at(**file, 0, 3), "xxx");
  EXPECT_EQ(read_at(**file, 200006, 100), "6789");
  EXPECT_EQ(read_at(**file, 0, content.size() + 5), content);
  EXPECT_EQ(read_at(**file, content.size(), 10), "");
  EXPECT_EQ(read_at(**file, content.size() + 4096, 10), "");
}

TEST(RandomAccessFile, RefusesMissingFilesAndFolders) {
  TempFolder folder;
  std::unique_ptr<FileReader> reader = make_file_reader();
  Result<std::unique_ptr<RandomAccessFile>> missing = reader->open_random_access(folder.path() / "absent.zip");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is_not_found()) << missing.error().to_string();
  Result<std::unique_ptr<RandomAccessFile>> itself = reader->open_random_access(folder.path());
  ASSERT_FALSE(itself);
  EXPECT_TRUE(itself.error().os_error().has_value());
}

TEST(FileReader, OpensRegularFilesOnlyAndNeverWaits) {
  TempFolder folder;
  std::unique_ptr<FileReader> reader = make_file_reader();
  const std::filesystem::path file = folder.write("state.json", "{}");
  Result<std::unique_ptr<ReadableFile>> opened = reader->open(file);
  ASSERT_TRUE(opened) << opened.error().to_string();
  EXPECT_EQ((*opened)->size(), 2u);

  // A plain open of a named pipe waits for a writer that never comes; a device yields what it likes. Both ways of
  // opening refuse either at once.
  std::vector<std::filesystem::path> odd = {null_device_path()};
  const std::filesystem::path pipe = folder.path() / "pipe";
  if (make_named_pipe(pipe)) odd.push_back(pipe);
  for (const std::filesystem::path& path : odd) {
    Result<std::unique_ptr<ReadableFile>> whole = reader->open(path);
    ASSERT_FALSE(whole) << path;
    EXPECT_EQ(whole.error().to_string(), "not a regular file") << path;
    Result<std::unique_ptr<RandomAccessFile>> random = reader->open_random_access(path);
    ASSERT_FALSE(random) << path;
    EXPECT_EQ(random.error().to_string(), "not a regular file") << path;
  }
}

TEST(ReadWholeFile, TakesAFileUpToTheLimitAndRefusesALargerOne) {
  TempFolder folder;
  std::unique_ptr<FileReader> reader = make_file_reader();
  // Larger than one block of the reader's, so that the limit falls inside a later block.
  const std::string content(40000, 'v');
  const std::filesystem::path file = folder.write("libraryfolders.vdf", content);
  struct Case {
    std::uint64_t max_bytes;
    std::string expected;
  };
  const Case cases[] = {
      {40000, content},
      {1u << 20, content},
      {39999, "error: file larger than 39999 bytes"},
      {0, "error: file larger than 0 bytes"},
  };
  for (const Case& c : cases) {
    Result<std::string> read = read_whole_file(*reader, file, c.max_bytes);
    EXPECT_EQ(read ? *read : "error: " + read.error().to_string(), c.expected) << c.max_bytes;
  }
  EXPECT_EQ(read_whole_file(*reader, folder.write("empty", ""), 0).value_or("error"), "");

  // A file of 3 GiB that takes no room: refused by its size, before anything is read.
  const std::filesystem::path sparse = folder.path() / "sparse";
  ASSERT_TRUE(make_odd_file(OddFile::kLarge, sparse, std::uint64_t{3} << 30));
  Result<std::string> large = read_whole_file(*reader, sparse, 64u << 20);
  ASSERT_FALSE(large);
  EXPECT_EQ(large.error().to_string(), "file larger than 67108864 bytes");

  Result<std::string> missing = read_whole_file(*reader, folder.path() / "absent", 100);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is_not_found());
}

// A file that said it was empty when it was opened and then yields `content`, in reads of at most 1,000 bytes, as a
// file another program is writing would; it notes how many bytes it was asked for.
class GrowingFile final : public FileReader {
 public:
  explicit GrowingFile(std::string content) : content_(std::move(content)) {}
  Result<std::unique_ptr<ReadableFile>> open(const std::filesystem::path&) override {
    return std::unique_ptr<ReadableFile>(std::make_unique<File>(*this));
  }
  Result<std::unique_ptr<RandomAccessFile>> open_random_access(const std::filesystem::path&) override {
    return Error("read from start to end only");
  }
  std::size_t delivered = 0;

 private:
  class File final : public ReadableFile {
   public:
    explicit File(GrowingFile& owner) : owner_(owner) {}
    std::uint64_t size() const override { return 0; }
    Result<std::size_t> read(std::span<std::byte> buffer) override {
      const std::size_t count = std::min({buffer.size(), owner_.content_.size() - owner_.delivered, std::size_t{1000}});
      std::memcpy(buffer.data(), owner_.content_.data() + owner_.delivered, count);
      owner_.delivered += count;
      return count;
    }

   private:
    GrowingFile& owner_;
  };
  std::string content_;
};

TEST(ReadWholeFile, FileGrowingPastTheLimitIsRefusedAfterOneByteMore) {
  for (const std::uint64_t max_bytes : {std::uint64_t{0}, std::uint64_t{999}, std::uint64_t{2500}}) {
    GrowingFile reader(std::string(100000, 'g'));
    Result<std::string> read = read_whole_file(reader, "state.json", max_bytes);
    ASSERT_FALSE(read) << max_bytes;
    EXPECT_EQ(read.error().to_string(), "file larger than " + std::to_string(max_bytes) + " bytes");
    EXPECT_EQ(reader.delivered, max_bytes + 1);
  }
}

}  // namespace
}  // namespace kvr
