#include "platform/file_system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

#include "platform/run_id_source.h"
#include "platform/testing/forwarding_file_system.h"
#include "platform/testing/odd_files.h"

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
  static bool make_link(const std::filesystem::path& target, const std::filesystem::path& link) {
    return make_symbolic_link(target, link);
  }

  static std::string content(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void write(const std::filesystem::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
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

TEST_F(FileSystemTest, AttributesGiveTheSizeOfAFile) {
  write(dir_ / "five.txt", "12345");
  Result<FileAttributes> file = files_->attributes(dir_ / "five.txt", LinkMode::kFollow);
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->size, 5u);
}

// Refuses to describe one path, as a system that denies access to it would.
class RefusingAttributes final : public ForwardingFileSystem {
 public:
  RefusingAttributes(FileSystem& inner, std::filesystem::path refused)
      : ForwardingFileSystem(inner), refused_(std::move(refused)) {}
  Result<FileAttributes> attributes(const std::filesystem::path& path, LinkMode mode) override {
    if (path == refused_) return Error("access refused");
    return inner_.attributes(path, mode);
  }

 private:
  std::filesystem::path refused_;
};

TEST_F(FileSystemTest, AttributesIfPresentTakesEveryFailureForAbsence) {
  RefusingAttributes files(*files_, dir_ / "folder" / "file.txt");
  std::optional<FileAttributes> folder = files.attributes_if_present(dir_ / "folder", LinkMode::kFollow);
  ASSERT_TRUE(folder.has_value());
  EXPECT_EQ(folder->kind, FileKind::kDirectory);
  EXPECT_FALSE(files.attributes_if_present(dir_ / "absent", LinkMode::kFollow).has_value());
  ASSERT_TRUE(files_->attributes(dir_ / "folder" / "file.txt", LinkMode::kFollow).has_value());
  EXPECT_FALSE(files.attributes_if_present(dir_ / "folder" / "file.txt", LinkMode::kFollow).has_value());
}

TEST_F(FileSystemTest, LastWriteTimeIsOnTheRunClocksScaleAndMovesWithTheFile) {
  constexpr std::int64_t kHour = 3'600'000'000'000;
  const std::int64_t now = make_run_id_source()->unix_time_ns();
  const std::filesystem::path file = dir_ / "folder" / "file.txt";
  for (const std::filesystem::path& path : {dir_ / "folder", file}) {
    Result<FileAttributes> fresh = files_->attributes(path, LinkMode::kNoFollow);
    ASSERT_TRUE(fresh.has_value());
    // Made by the fixture a moment ago: a wrong epoch or unit is off by years.
    EXPECT_LT(std::llabs(fresh->last_write_ns - now), kHour) << path;
  }
  // The C++ library sets the time of files only, on every system.
  const std::int64_t fresh = files_->attributes(file, LinkMode::kNoFollow)->last_write_ns;
  std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) - std::chrono::hours(25));
  Result<FileAttributes> older = files_->attributes(file, LinkMode::kNoFollow);
  ASSERT_TRUE(older.has_value());
  EXPECT_EQ((fresh - older->last_write_ns + kHour / 2) / kHour, 25);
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

TEST_F(FileSystemTest, ListFolderGivesEveryEntryWithItsKind) {
  const std::filesystem::path folder = dir_ / "listed";
  std::filesystem::create_directories(folder / "sub");
  write(folder / "a.txt", "a");
  write(folder / u8"Valh\u00f6ll \u30f4.dll", "b");
  Result<std::vector<FolderEntry>> entries = files_->list_folder(folder);
  ASSERT_TRUE(entries.has_value()) << entries.error().to_string();
  std::vector<std::pair<std::filesystem::path, FileKind>> listed;
  for (const FolderEntry& entry : *entries) {
    EXPECT_FALSE(entry.is_link) << entry.name;
    listed.emplace_back(entry.name, entry.kind);
  }
  std::sort(listed.begin(), listed.end());
  const std::vector<std::pair<std::filesystem::path, FileKind>> expected = {
      {std::filesystem::path(u8"Valh\u00f6ll \u30f4.dll"), FileKind::kFile},
      {"a.txt", FileKind::kFile},
      {"sub", FileKind::kDirectory}};
  EXPECT_EQ(listed, expected);

  Result<std::vector<FolderEntry>> empty = files_->list_folder(folder / "sub");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  Result<std::vector<FolderEntry>> missing = files_->list_folder(folder / "absent");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().is_not_found()) << missing.error().to_string();
}

TEST_F(FileSystemTest, ListFolderShowsALinkAsItself) {
  if (!make_link(dir_ / "folder", dir_ / "folder-link")) GTEST_SKIP() << "this system cannot create symbolic links";
  Result<std::vector<FolderEntry>> entries = files_->list_folder(dir_);
  ASSERT_TRUE(entries.has_value());
  const auto link = std::find_if(entries->begin(), entries->end(),
                                 [](const FolderEntry& entry) { return entry.name == "folder-link"; });
  ASSERT_NE(link, entries->end());
  EXPECT_TRUE(link->is_link);
}

TEST_F(FileSystemTest, VisitFolderStopsAtTheVisitorsError) {
  for (const char* name : {"a", "b", "c"}) write(dir_ / "folder" / name, "x");
  std::size_t visited = 0;
  Result<void> result = files_->visit_folder(dir_ / "folder", [&visited](FolderEntry&&) -> Result<void> {
    if (++visited == 2) return Error("enough");
    return ok();
  });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().to_string(), "enough");
  EXPECT_EQ(visited, 2u);
}

TEST_F(FileSystemTest, FlushesAFileEvenReadOnlyAndAFolder) {
  const std::filesystem::path file = dir_ / "folder" / "file.txt";
  std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                         std::filesystem::perms::others_read);
  Result<void> flushed = files_->flush_file(file);
  EXPECT_TRUE(flushed.has_value()) << flushed.error().to_string();
  // Still read-only afterwards.
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::owner_write,
            std::filesystem::perms::none);
  std::filesystem::permissions(file, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
  Result<void> folder = files_->flush_folder(dir_ / "folder");
  EXPECT_TRUE(folder.has_value()) << folder.error().to_string();
  for (Result<void> missing : {files_->flush_file(dir_ / "absent"), files_->flush_folder(dir_ / "absent")}) {
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().is_not_found()) << missing.error().to_string();
  }
}

TEST_F(FileSystemTest, CreateFoldersMakesMissingParentsAndAcceptsAnExistingFolder) {
  const std::filesystem::path deep = dir_ / "a" / "b" / "c";
  ASSERT_TRUE(files_->create_folders(deep).has_value());
  EXPECT_TRUE(std::filesystem::is_directory(deep));
  EXPECT_TRUE(files_->create_folders(deep).has_value());
  EXPECT_TRUE(files_->create_folders(dir_ / "folder").has_value());

  Result<void> over_file = files_->create_folders(dir_ / "folder" / "file.txt");
  ASSERT_FALSE(over_file.has_value());
  EXPECT_FALSE(over_file.error().is_not_found());
  EXPECT_TRUE(over_file.error().os_error().has_value());
}

TEST_F(FileSystemTest, CreateNewFolderReportsATakenName) {
  Result<bool> created = files_->create_new_folder(dir_ / "kvr-stage-AbC123");
  ASSERT_TRUE(created.has_value()) << created.error().to_string();
  EXPECT_TRUE(*created);
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "kvr-stage-AbC123"));
  for (const char* taken : {"kvr-stage-AbC123", "folder", "folder/file.txt"}) {
    Result<bool> again = files_->create_new_folder(dir_ / taken);
    ASSERT_TRUE(again.has_value()) << taken << ": " << again.error().to_string();
    EXPECT_FALSE(*again) << taken;
  }
  Result<bool> no_parent = files_->create_new_folder(dir_ / "absent" / "x");
  ASSERT_FALSE(no_parent.has_value());
  EXPECT_TRUE(no_parent.error().is_not_found());
}

TEST_F(FileSystemTest, CreateNewFileWritesFlushesAndReportsATakenName) {
  for (FileUse use : {FileUse::kKept, FileUse::kTemporary}) {
    const std::filesystem::path path = dir_ / (use == FileUse::kKept ? "kept.json" : ".tmpXy12Z9");
    Result<std::unique_ptr<WritableFile>> file = files_->create_new_file(path, use);
    ASSERT_TRUE(file.has_value()) << file.error().to_string();
    ASSERT_NE(*file, nullptr);
    ASSERT_TRUE((*file)->write("{\n  \"schema_version\": 1").has_value());
    ASSERT_TRUE((*file)->write("\n}").has_value());
    ASSERT_TRUE((*file)->flush().has_value());
    EXPECT_EQ(content(path), "{\n  \"schema_version\": 1\n}");
  }
  for (const char* taken : {"kept.json", "folder", "folder/file.txt"}) {
    Result<std::unique_ptr<WritableFile>> again = files_->create_new_file(dir_ / taken, FileUse::kTemporary);
    ASSERT_TRUE(again.has_value()) << taken << ": " << again.error().to_string();
    EXPECT_EQ(*again, nullptr) << taken;
  }
  EXPECT_EQ(content(dir_ / "folder" / "file.txt"), "x");
}

TEST_F(FileSystemTest, CopyToNewFileCopiesEveryByte) {
  // Larger than one buffer of the plain read-and-write copy, and not a multiple of it.
  std::string bytes(200'000, '\0');
  std::mt19937 generator(7);
  std::generate(bytes.begin(), bytes.end(), [&generator] { return static_cast<char>(generator()); });
  write(dir_ / "source.dll", bytes);
  write(dir_ / "empty.dll", "");
  for (const char* name : {"source.dll", "empty.dll"}) {
    const std::filesystem::path copy = dir_ / "folder" / (std::string("copy-of-") + name);
    Result<bool> copied = files_->copy_to_new_file(dir_ / name, copy);
    ASSERT_TRUE(copied.has_value()) << name << ": " << copied.error().to_string();
    EXPECT_TRUE(*copied) << name;
    EXPECT_EQ(content(copy), content(dir_ / name)) << name;
    EXPECT_EQ(files_->attributes(copy, LinkMode::kNoFollow)->size, content(dir_ / name).size()) << name;
  }
  EXPECT_EQ(content(dir_ / "source.dll"), bytes);
}

TEST_F(FileSystemTest, CopyToNewFileLeavesATakenNameAsItWas) {
  write(dir_ / "source.dll", "new content");
  write(dir_ / "taken.dll", "old content that was longer");
  for (const char* taken : {"taken.dll", "folder", "source.dll"}) {
    Result<bool> copied = files_->copy_to_new_file(dir_ / "source.dll", dir_ / taken);
    ASSERT_TRUE(copied.has_value()) << taken << ": " << copied.error().to_string();
    EXPECT_FALSE(*copied) << taken;
  }
  EXPECT_EQ(content(dir_ / "taken.dll"), "old content that was longer");
  EXPECT_EQ(content(dir_ / "source.dll"), "new content");
  EXPECT_EQ(content(dir_ / "folder" / "file.txt"), "x");
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "folder"));
}

TEST_F(FileSystemTest, RenameReplacingLeavesAnotherHardLinkAlone) {
  write(dir_ / "outside.dll", "the other link's bytes");
  std::error_code error;
  std::filesystem::create_hard_link(dir_ / "outside.dll", dir_ / "folder" / "linked.dll", error);
  if (error) GTEST_SKIP() << "this system cannot create hard links: " << error.message();
  write(dir_ / "folder" / ".tmpAbCdEf", "new content");
  ASSERT_TRUE(files_->rename_replacing(dir_ / "folder" / ".tmpAbCdEf", dir_ / "folder" / "linked.dll").has_value());
  EXPECT_EQ(content(dir_ / "folder" / "linked.dll"), "new content");
  EXPECT_EQ(content(dir_ / "outside.dll"), "the other link's bytes");
  EXPECT_FALSE(std::filesystem::equivalent(dir_ / "outside.dll", dir_ / "folder" / "linked.dll"));
}

TEST_F(FileSystemTest, CopyToNewFileFailuresCreateNothing) {
  Result<bool> missing = files_->copy_to_new_file(dir_ / "absent.dll", dir_ / "copy.dll");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().is_not_found()) << missing.error().to_string();
  EXPECT_FALSE(std::filesystem::exists(dir_ / "copy.dll"));
  Result<bool> no_folder = files_->copy_to_new_file(dir_ / "folder" / "file.txt", dir_ / "absent" / "copy.dll");
  ASSERT_FALSE(no_folder.has_value());
  EXPECT_TRUE(no_folder.error().is_not_found()) << no_folder.error().to_string();
}

TEST_F(FileSystemTest, RenameReplacingPutsAWrittenFileInPlace) {
  write(dir_ / "state.json", "old");
  Result<std::unique_ptr<WritableFile>> temporary = files_->create_new_file(dir_ / ".tmpAbCdEf", FileUse::kTemporary);
  ASSERT_TRUE(temporary.has_value() && *temporary != nullptr);
  ASSERT_TRUE((*temporary)->write("new").has_value());
  ASSERT_TRUE((*temporary)->flush().has_value());
  // Renamed while still open, as the atomic write does before it closes the file.
  ASSERT_TRUE(files_->rename_replacing(dir_ / ".tmpAbCdEf", dir_ / "state.json").has_value());
  temporary->reset();
  EXPECT_EQ(content(dir_ / "state.json"), "new");
  EXPECT_FALSE(std::filesystem::exists(dir_ / ".tmpAbCdEf"));

  Result<void> missing = files_->rename_replacing(dir_ / ".tmpAbCdEf", dir_ / "state.json");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().is_not_found());
  EXPECT_EQ(content(dir_ / "state.json"), "new");
}

TEST_F(FileSystemTest, RemoveFileAndRemoveFolder) {
  ASSERT_TRUE(files_->remove_file(dir_ / "folder" / "file.txt").has_value());
  EXPECT_FALSE(std::filesystem::exists(dir_ / "folder" / "file.txt"));
  ASSERT_TRUE(files_->remove_folder(dir_ / "folder").has_value());
  EXPECT_FALSE(std::filesystem::exists(dir_ / "folder"));
  for (Result<void> missing : {files_->remove_file(dir_ / "folder" / "file.txt"), files_->remove_folder(dir_ / "x")}) {
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().is_not_found()) << missing.error().to_string();
  }
  std::filesystem::create_directories(dir_ / "full");
  write(dir_ / "full" / "kept.txt", "k");
  Result<void> not_empty = files_->remove_folder(dir_ / "full");
  ASSERT_FALSE(not_empty.has_value());
  EXPECT_FALSE(not_empty.error().is_not_found());
  EXPECT_EQ(content(dir_ / "full" / "kept.txt"), "k");
}

}  // namespace
}  // namespace kvr
