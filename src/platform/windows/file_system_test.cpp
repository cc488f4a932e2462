// Windows attributes and other programs' handles that stand in the way of copying, renaming and deleting.
#include "platform/file_system.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <thread>
#include <vector>

#include "platform/testing/temp_folder.h"
#include "platform/windows/handle.h"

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

// What another program holding a file open without sharing write and delete (a scanner, an indexer) stands in the way
// of: each operation with the file it meets held, and the content then expected at `check`.
class WindowsSharingTest : public WindowsAttributesTest {
 protected:
  struct Case {
    const char* name;
    const char* held;
    std::function<Result<void>(FileSystem&, const std::filesystem::path&)> operation;
    const char* check;
    const char* expected;  // the content of `check` afterwards; empty: `check` is gone
  };

  static std::vector<Case> cases() {
    return {
        {"rename of a held file", "source.dll",
         [](FileSystem& files, const std::filesystem::path& dir) {
           return files.rename_replacing(dir / "source.dll", dir / "target.dll");
         },
         "target.dll", "new"},
        {"delete of a held file", "target.dll",
         [](FileSystem& files, const std::filesystem::path& dir) { return files.remove_file(dir / "target.dll"); },
         "target.dll", ""},
    };
  }

  void prepare() {
    file("source.dll", "new", FILE_ATTRIBUTE_NORMAL);
    file("target.dll", "old", FILE_ATTRIBUTE_NORMAL);
  }

  // Opened for reading, sharing reading only, as a scanner does.
  UniqueHandle hold(const char* name) {
    UniqueHandle handle(::CreateFileW((folder_.path() / name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    EXPECT_TRUE(handle.valid()) << name;
    return handle;
  }
};

TEST_F(WindowsSharingTest, WaitsForAShortHoldToEnd) {
  for (const Case& c : cases()) {
    prepare();
    UniqueHandle held = hold(c.held);
    std::thread release([&held] {
      ::Sleep(500);
      held.reset();
    });
    const Result<void> done = c.operation(*files_, folder_.path());
    release.join();
    ASSERT_TRUE(done.has_value()) << c.name << ": " << done.error().to_string();
    if (*c.expected != '\0') {
      EXPECT_EQ(content(folder_.path() / c.check), c.expected) << c.name;
    } else {
      EXPECT_EQ(attributes(folder_.path() / c.check), INVALID_FILE_ATTRIBUTES) << c.name;
    }
  }
}

TEST_F(WindowsSharingTest, GivesUpOnAHoldThatLastsWithTheSharingViolation) {
  for (const Case& c : cases()) {
    prepare();
    UniqueHandle held = hold(c.held);
    const Result<void> done = c.operation(*files_, folder_.path());
    held.reset();
    ASSERT_FALSE(done.has_value()) << c.name;
    ASSERT_TRUE(done.error().os_error()) << c.name << ": " << done.error().to_string();
    EXPECT_EQ(done.error().os_error()->code, ERROR_SHARING_VIOLATION) << c.name;
    EXPECT_EQ(content(folder_.path() / c.held), c.held == std::string("source.dll") ? "new" : "old") << c.name;
  }
}

}  // namespace
}  // namespace kvr
