#include "platform/file_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/temp_folder.h"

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

}  // namespace
}  // namespace kvr
