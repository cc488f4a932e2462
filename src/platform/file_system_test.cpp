#include "platform/file_system.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

namespace kvr {
namespace {

class FileSystemTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("kvr-fs-test-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir_ / "folder");
    std::ofstream(dir_ / "folder" / "file.txt") << "x";
    dir_ = *files_->canonicalize(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Makes a symbolic link, or returns false where the system cannot (Wine creates none).
  bool make_link(const std::filesystem::path& target, const std::filesystem::path& link) {
    std::error_code error;
    if (std::filesystem::is_directory(target)) {
      std::filesystem::create_directory_symlink(target, link, error);
    } else {
      std::filesystem::create_symlink(target, link, error);
    }
    return !error && std::filesystem::is_symlink(std::filesystem::symlink_status(link, error));
  }

  std::unique_ptr<FileSystem> files_ = make_file_system();
  std::filesystem::path dir_;
};

TEST_F(FileSystemTest, CanonicalizeRemovesDotsAndIsIdempotent) {
  Result<std::filesystem::path> canonical = files_->canonicalize(dir_ / "folder" / ".." / "folder" / "." / "file.txt");
  ASSERT_TRUE(canonical.has_value()) << canonical.error().to_string();
  EXPECT_EQ(*canonical, dir_ / "folder" / "file.txt");
  EXPECT_EQ(*canonical, *files_->canonicalize(*canonical));
}

TEST_F(FileSystemTest, MissingPathIsNotFound) {
  for (const std::filesystem::path& missing :
       {dir_ / "absent", dir_ / "absent" / "deeper", dir_ / "folder" / "file.txt" / "x"}) {
    Result<std::filesystem::path> canonical = files_->canonicalize(missing);
    ASSERT_FALSE(canonical.has_value()) << missing;
    EXPECT_TRUE(canonical.error().is_not_found()) << canonical.error().to_string();
    EXPECT_TRUE(canonical.error().os_error().has_value());
    Result<FileAttributes> attributes = files_->attributes(missing, LinkMode::kNoFollow);
    ASSERT_FALSE(attributes.has_value());
    EXPECT_TRUE(attributes.error().is_not_found()) << attributes.error().to_string();
  }
}

TEST_F(FileSystemTest, AttributesTellFilesFromFolders) {
  for (LinkMode mode : {LinkMode::kFollow, LinkMode::kNoFollow}) {
    Result<FileAttributes> file = files_->attributes(dir_ / "folder" / "file.txt", mode);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->kind, FileKind::kFile);
    EXPECT_FALSE(file->is_link);
    Result<FileAttributes> folder = files_->attributes(dir_ / "folder", mode);
    ASSERT_TRUE(folder.has_value());
    EXPECT_EQ(folder->kind, FileKind::kDirectory);
    EXPECT_FALSE(folder->is_link);
  }
}

TEST_F(FileSystemTest, LinksAreFollowedOrReportedAsAsked) {
  if (!make_link(dir_ / "folder", dir_ / "folder-link")) GTEST_SKIP() << "this system cannot create symbolic links";
  Result<FileAttributes> followed = files_->attributes(dir_ / "folder-link", LinkMode::kFollow);
  ASSERT_TRUE(followed.has_value());
  EXPECT_EQ(followed->kind, FileKind::kDirectory);
  EXPECT_FALSE(followed->is_link);
  Result<FileAttributes> itself = files_->attributes(dir_ / "folder-link", LinkMode::kNoFollow);
  ASSERT_TRUE(itself.has_value());
  EXPECT_TRUE(itself->is_link);
  EXPECT_EQ(*files_->canonicalize(dir_ / "folder-link" / "file.txt"), dir_ / "folder" / "file.txt");
}

}  // namespace
}  // namespace kvr
