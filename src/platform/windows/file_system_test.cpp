// Windows attributes that stand in the way of copying, renaming and deleting.
#include "platform/file_system.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "platform/temp_folder.h"

namespace kvr {
namespace {

class WindowsAttributesTest : public testing::Test {
 protected:
  std::filesystem::path file(const char* name, const char* text, DWORD attributes) {
    const std::filesystem::path path = folder_.path() / name;
    std::ofstream(path, std::ios::binary) << text;
    EXPECT_TRUE(::SetFileAttributesW(path.c_str(), attributes));
    return path;
  }
  static std::string content(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static DWORD attributes(const std::filesystem::path& path) { return ::GetFileAttributesW(path.c_str()); }

  TempFolder folder_;
  std::unique_ptr<FileSystem> files_ = make_file_system();
};

TEST_F(WindowsAttributesTest, ReadOnlyAndHiddenTargetsAreReplacedByARename) {
  for (DWORD blocking : {FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_HIDDEN}) {
    const std::filesystem::path source = file("source.dll", "new", FILE_ATTRIBUTE_NORMAL);
    const std::filesystem::path renamed = file("renamed.json", "old", blocking);
    ASSERT_TRUE(files_->rename_replacing(source, renamed).has_value()) << blocking;
    EXPECT_EQ(content(renamed), "new");
    ASSERT_TRUE(::SetFileAttributesW(renamed.c_str(), FILE_ATTRIBUTE_NORMAL));
  }
}

TEST_F(WindowsAttributesTest, ReadOnlySourceIsCopiedToANewFileButNeverOverATakenName) {
  const std::filesystem::path source = file("source.dll", "new", FILE_ATTRIBUTE_READONLY);
  const std::filesystem::path copy = folder_.path() / "copy.dll";
  Result<bool> copied = files_->copy_to_new_file(source, copy);
  ASSERT_TRUE(copied.has_value()) << copied.error().to_string();
  EXPECT_TRUE(*copied);
  EXPECT_EQ(content(copy), "new");
  // The copy has the source's attributes; the tool can still flush and remove it.
  EXPECT_EQ(attributes(copy) & FILE_ATTRIBUTE_READONLY, static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  EXPECT_TRUE(files_->flush_file(copy).has_value());
  for (DWORD blocking : {FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_HIDDEN}) {
    const std::filesystem::path taken = file("taken.dll", "old", blocking);
    Result<bool> again = files_->copy_to_new_file(source, taken);
    ASSERT_TRUE(again.has_value()) << blocking << ": " << again.error().to_string();
    EXPECT_FALSE(*again) << blocking;
    EXPECT_EQ(content(taken), "old");
    EXPECT_EQ(attributes(taken) & blocking, blocking);
    ASSERT_TRUE(::SetFileAttributesW(taken.c_str(), FILE_ATTRIBUTE_NORMAL));
  }
  EXPECT_TRUE(files_->remove_file(copy).has_value());
  ::SetFileAttributesW(source.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(WindowsAttributesTest, ReadOnlyFileIsRemoved) {
  const std::filesystem::path path = file("stale.dll", "x", FILE_ATTRIBUTE_READONLY);
  ASSERT_TRUE(files_->remove_file(path).has_value());
  EXPECT_EQ(attributes(path), INVALID_FILE_ATTRIBUTES);
}

TEST_F(WindowsAttributesTest, FailedRenameLeavesTheSourceAsItWas) {
  const std::filesystem::path source = file("source.json", "new", FILE_ATTRIBUTE_READONLY);
  // A folder cannot be replaced by a file.
  std::filesystem::create_directory(folder_.path() / "taken");
  ASSERT_FALSE(files_->rename_replacing(source, folder_.path() / "taken").has_value());
  EXPECT_EQ(attributes(source) & FILE_ATTRIBUTE_READONLY, static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(content(source), "new");
  ::SetFileAttributesW(source.c_str(), FILE_ATTRIBUTE_NORMAL);
}

}  // namespace
}  // namespace kvr
