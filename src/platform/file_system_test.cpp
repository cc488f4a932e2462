/*
 * Runs one set of contract tests twice, through a parameterized fixture: once against the disk
 * through make_file_system and once against the in-memory MemoryFileSystem, so that both keep the
 * same FileSystem contract. A World hides how each side is set up and inspected. Every test starts
 * from a fresh world whose base folder holds "folder/file.txt" with "x" in it. Tests that need
 * symbolic or hard links skip themselves where the world cannot make them. One test runs on the
 * disk only, for timestamps, and the last tests cover what only the model offers: its logs of
 * changes and reads, junctions, and readers.
 */
#include "platform/file_system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

#include "platform/run_id_source.h"
#include "platform/testing/faulty_file_system.h"
#include "platform/testing/memory_file_system.h"
#include "platform/testing/odd_files.h"
#include "platform/testing/temp_folder.h"

namespace kvr {
namespace {

// What the contract tests set up and look at, on the real disk or in memory: both must keep the same contract.
class World {
 public:
  // Each test owns its World through a base pointer, so the destructor is virtual.
  virtual ~World() = default;
  // The FileSystem under test; the helpers below change or inspect the world without going through
  // it.
  virtual FileSystem& files() = 0;
  // A folder of the test's own, in canonical form, holding "folder/file.txt" with "x" in it.
  virtual const std::filesystem::path& base() const = 0;
  virtual void write(const std::filesystem::path& path, std::string_view text) = 0;
  virtual void make_folder(const std::filesystem::path& path) = 0;
  // False where the system cannot make one (Wine makes no symbolic links).
  virtual bool make_link(const std::filesystem::path& target, const std::filesystem::path& link) = 0;
  // Returns false where the system refuses the link; tests that need one then skip.
  virtual bool make_hard_link(const std::filesystem::path& existing, const std::filesystem::path& link) = 0;
  virtual void set_read_only(const std::filesystem::path& path, bool read_only) = 0;
  virtual bool is_read_only(const std::filesystem::path& path) = 0;
  // The content of the file at `path`, none when there is no file.
  virtual std::optional<std::string> content(const std::filesystem::path& path) = 0;
  virtual bool is_folder(const std::filesystem::path& path) = 0;
  // True when both names lead to one file, as two hard links do.
  virtual bool same_file(const std::filesystem::path& one, const std::filesystem::path& other) = 0;
};

// The disk world: a temporary folder holding the fixture file, and the real file system.
class RealWorld final : public World {
 public:
  RealWorld() {
    folder_.write("folder/file.txt", "x");
    // base_ is the canonical form of the folder, so that the tests can compare it with what
    // canonicalize returns. The Result is dereferenced unchecked, on the assumption that the
    // folder just made can be canonicalized.
    base_ = *files_->canonicalize(folder_.path());
  }
  FileSystem& files() override { return *files_; }
  const std::filesystem::path& base() const override { return base_; }
  void write(const std::filesystem::path& path, std::string_view text) override {
    // The stream is a temporary, so the file is closed and its bytes written before this returns.
    std::ofstream(path, std::ios::binary) << text;
  }
  void make_folder(const std::filesystem::path& path) override { std::filesystem::create_directories(path); }
  bool make_link(const std::filesystem::path& target, const std::filesystem::path& link) override {
    return make_symbolic_link(target, link);
  }
  bool make_hard_link(const std::filesystem::path& existing, const std::filesystem::path& link) override {
    std::error_code error;
    std::filesystem::create_hard_link(existing, link, error);
    return !error;
  }
  void set_read_only(const std::filesystem::path& path, bool read_only) override {
    // Read-only here means the owner's write bit. On Windows the C++ library maps that bit to the
    // read-only attribute.
    constexpr auto kWrite = std::filesystem::perms::owner_write;
    std::filesystem::permissions(
        path, kWrite, read_only ? std::filesystem::perm_options::remove : std::filesystem::perm_options::add);
  }
  bool is_read_only(const std::filesystem::path& path) override {
    return (std::filesystem::status(path).permissions() & std::filesystem::perms::owner_write) ==
           std::filesystem::perms::none;
  }
  std::optional<std::string> content(const std::filesystem::path& path) override {
    // symlink_status does not follow links, so a link (even one to a file) or a folder gives none,
    // as a missing path does.
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path))) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    // Reads the whole stream, from its start to its end.
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool is_folder(const std::filesystem::path& path) override { return std::filesystem::is_directory(path); }
  bool same_file(const std::filesystem::path& one, const std::filesystem::path& other) override {
    // Throws if either path is missing; the callers compare names that exist.
    return std::filesystem::equivalent(one, other);
  }

 private:
  TempFolder folder_;
  // Declared after folder_, so it is built after the folder exists and destroyed before the folder
  // is removed.
  std::unique_ptr<FileSystem> files_ = make_file_system();
  std::filesystem::path base_;
};

// The model world: the same starting content, kept in memory under the model's root.
class MemoryWorld final : public World {
 public:
  // base_ is initialized first, and the constructor body then uses it to add the fixture file.
  MemoryWorld() : base_(MemoryFileSystem::root() / "kvr-fs-test") { files_.add_file(base_ / "folder/file.txt", "x"); }
  FileSystem& files() override { return files_; }
  const std::filesystem::path& base() const override { return base_; }
  void write(const std::filesystem::path& path, std::string_view text) override { files_.add_file(path, text); }
  void make_folder(const std::filesystem::path& path) override { files_.add_folder(path); }
  // The model always makes links, so no test skips in this world.
  bool make_link(const std::filesystem::path& target, const std::filesystem::path& link) override {
    files_.add_link(link, target);
    return true;
  }
  bool make_hard_link(const std::filesystem::path& existing, const std::filesystem::path& link) override {
    files_.add_hard_link(existing, link);
    return true;
  }
  void set_read_only(const std::filesystem::path& path, bool read_only) override {
    files_.set_read_only(path, read_only);
  }
  bool is_read_only(const std::filesystem::path& path) override { return files_.is_read_only(path); }
  std::optional<std::string> content(const std::filesystem::path& path) override { return files_.content(path); }
  bool is_folder(const std::filesystem::path& path) override { return files_.is_folder(path); }
  bool same_file(const std::filesystem::path& one, const std::filesystem::path& other) override {
    return files_.same_file(one, other);
  }

 private:
  MemoryFileSystem files_;
  std::filesystem::path base_;
};

enum class WorldKind { kReal, kMemory };

// Builds the world the parameter names and keeps short names for its file system and base folder.
class FileSystemTest : public testing::TestWithParam<WorldKind> {
 protected:
  FileSystemTest()
      : world_(GetParam() == WorldKind::kReal ? std::unique_ptr<World>(std::make_unique<RealWorld>())
                                              : std::unique_ptr<World>(std::make_unique<MemoryWorld>())),
        dir_(world_->base()) {}

  bool make_link(const std::filesystem::path& target, const std::filesystem::path& link) {
    return world_->make_link(target, link);
  }
  // A missing file reads as "<no file>", which no test ever writes, so that an EXPECT_EQ shows the
  // absence instead of crashing on an empty optional.
  std::string content(const std::filesystem::path& path) { return world_->content(path).value_or("<no file>"); }
  bool exists(const std::filesystem::path& path) {
    // Asks about the name itself, so a broken link still exists. Any failure counts as absence.
    return world_->files().attributes(path, LinkMode::kNoFollow).has_value();
  }
  void write(const std::filesystem::path& path, std::string_view text) { world_->write(path, text); }

  std::unique_ptr<World> world_;
  // Bound from world_ during construction; it is valid only because world_ is declared, and so
  // built, before it.
  FileSystem& files_ = world_->files();
  const std::filesystem::path dir_;
};

// What a symbolic link to a folder is, described by itself: Windows gives a folder link the folder's attribute, POSIX
// gives a link no kind of its own.
#ifdef _WIN32
constexpr FileKind kFolderLinkKind = FileKind::kDirectory;
#else
constexpr FileKind kFolderLinkKind = FileKind::kOther;
#endif

// Each TEST_P is run once per world, and the test names end in "Real" or "Memory".
INSTANTIATE_TEST_SUITE_P(Both, FileSystemTest, testing::Values(WorldKind::kReal, WorldKind::kMemory),
                         [](const testing::TestParamInfo<WorldKind>& info) {
                           return info.param == WorldKind::kReal ? "Real" : "Memory";
                         });

TEST_P(FileSystemTest, CanonicalizeRemovesDotsAndIsIdempotent) {
  // "folder/../folder/./file.txt" must lose both dot parts, and the result must compare equal to
  // base() because base() is already canonical.
  Result<std::filesystem::path> canonical = files_.canonicalize(dir_ / "folder" / ".." / "folder" / "." / "file.txt");
  ASSERT_TRUE(canonical.has_value()) << canonical.error().to_string();
  EXPECT_EQ(*canonical, dir_ / "folder" / "file.txt");
  // Canonicalizing a canonical path changes nothing.
  EXPECT_EQ(*canonical, *files_.canonicalize(*canonical));
}

TEST_P(FileSystemTest, MissingPathIsNotFound) {
  // The third path treats a file as a folder. It must still read as not found and carry the
  // system's error code, so that the path rules take it for a free name.
  for (const std::filesystem::path& missing :
       {dir_ / "absent", dir_ / "absent" / "deeper", dir_ / "folder" / "file.txt" / "x"}) {
    Result<std::filesystem::path> canonical = files_.canonicalize(missing);
    ASSERT_FALSE(canonical.has_value()) << missing;
    EXPECT_TRUE(canonical.error().is_not_found()) << canonical.error().to_string();
    EXPECT_TRUE(canonical.error().os_error().has_value());
    Result<FileAttributes> attributes = files_.attributes(missing, LinkMode::kNoFollow);
    ASSERT_FALSE(attributes.has_value());
    EXPECT_TRUE(attributes.error().is_not_found()) << attributes.error().to_string();
  }
}

// The content "12345" is 5 bytes, so size must be 5.
TEST_P(FileSystemTest, AttributesGiveTheSizeOfAFile) {
  write(dir_ / "five.txt", "12345");
  Result<FileAttributes> file = files_.attributes(dir_ / "five.txt", LinkMode::kFollow);
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->size, 5u);
}

TEST_P(FileSystemTest, AttributesIfPresentTakesEveryFailureForAbsence) {
  // Wraps the world's file system so that one query fails on purpose while every other call passes
  // through.
  FaultyFileSystem files(files_);
  files.fail_query(Query::kAttributes, dir_ / "folder" / "file.txt", Error("access refused"));
  // The folder is not affected by the injected failure and is still described.
  std::optional<FileAttributes> folder = files.attributes_if_present(dir_ / "folder", LinkMode::kFollow);
  ASSERT_TRUE(folder.has_value());
  EXPECT_EQ(folder->kind, FileKind::kDirectory);
  EXPECT_FALSE(files.attributes_if_present(dir_ / "absent", LinkMode::kFollow).has_value());
  // The real file is there and can be described, so the absence below can only come from the
  // injected "access refused".
  ASSERT_TRUE(files_.attributes(dir_ / "folder" / "file.txt", LinkMode::kFollow).has_value());
  // attributes_if_present folds this non-missing failure into none, unlike
  // attributes_unless_missing.
  EXPECT_FALSE(files.attributes_if_present(dir_ / "folder" / "file.txt", LinkMode::kFollow).has_value());
}

// The real system's clock only: the model's is fixed.
TEST(RealFileSystemTest, LastWriteTimeIsOnTheRunClocksScaleAndMovesWithTheFile) {
  TempFolder folder;
  const std::filesystem::path dir_ = folder.path();
  const std::filesystem::path file = folder.write("folder/file.txt", "x");
  const std::unique_ptr<FileSystem> files = make_file_system();
  // One hour in nanoseconds: 3600 s × 10^9.
  constexpr std::int64_t kHour = 3'600'000'000'000;
  // The run clock's current time, on the same nanosecond Unix scale that last_write_ns must use.
  const std::int64_t now = make_run_id_source()->unix_time_ns();
  // Asked without following links, both for a folder and for a file.
  for (const std::filesystem::path& path : {dir_ / "folder", file}) {
    Result<FileAttributes> fresh = files->attributes(path, LinkMode::kNoFollow);
    ASSERT_TRUE(fresh.has_value());
    // Made by the fixture a moment ago: a wrong epoch or unit is off by years.
    EXPECT_LT(std::llabs(fresh->last_write_ns - now), kHour) << path;
  }
  // The C++ library sets the time of files only, on every system.
  const std::int64_t fresh = files->attributes(file, LinkMode::kNoFollow)->last_write_ns;
  std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) - std::chrono::hours(25));
  Result<FileAttributes> older = files->attributes(file, LinkMode::kNoFollow);
  ASSERT_TRUE(older.has_value());
  // Rounds the difference to the nearest whole hour: adding half an hour before the integer
  // division turns anything from 24.5 to just under 25.5 hours into 25, so 100-ns steps and clock
  // rounding do not matter.
  EXPECT_EQ((fresh - older->last_write_ns + kHour / 2) / kHour, 25);
}

TEST_P(FileSystemTest, AttributesTellFilesFromFolders) {
  // A plain file and a plain folder read the same whether links are followed or not, and neither
  // is a link.
  for (LinkMode mode : {LinkMode::kFollow, LinkMode::kNoFollow}) {
    Result<FileAttributes> file = files_.attributes(dir_ / "folder" / "file.txt", mode);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->kind, FileKind::kFile);
    EXPECT_FALSE(file->is_link);
    Result<FileAttributes> folder = files_.attributes(dir_ / "folder", mode);
    ASSERT_TRUE(folder.has_value());
    EXPECT_EQ(folder->kind, FileKind::kDirectory);
    EXPECT_FALSE(folder->is_link);
  }
}

// A link to a folder: followed, it is the folder and no link; asked about itself, it is a link of
// the system's kind.
TEST_P(FileSystemTest, LinksAreFollowedOrReportedAsAsked) {
  if (!make_link(dir_ / "folder", dir_ / "folder-link")) GTEST_SKIP() << "this system cannot create symbolic links";
  Result<FileAttributes> followed = files_.attributes(dir_ / "folder-link", LinkMode::kFollow);
  ASSERT_TRUE(followed.has_value());
  EXPECT_EQ(followed->kind, FileKind::kDirectory);
  EXPECT_FALSE(followed->is_link);
  Result<FileAttributes> itself = files_.attributes(dir_ / "folder-link", LinkMode::kNoFollow);
  ASSERT_TRUE(itself.has_value());
  EXPECT_TRUE(itself->is_link);
  EXPECT_EQ(itself->kind, kFolderLinkKind);
  // Canonicalization resolves the link in the middle of the path, so the result names the real
  // folder.
  EXPECT_EQ(*files_.canonicalize(dir_ / "folder-link" / "file.txt"), dir_ / "folder" / "file.txt");
}

// The link itself is asked about with kNoFollow, but a link earlier in the path is still followed.
TEST_P(FileSystemTest, ALinkInAPathIsFollowedAndABrokenOneIsMissing) {
  // broken.dll is made to lead to a name that never exists.
  if (!make_link(dir_ / "folder", dir_ / "folder-link") || !make_link(dir_ / "absent.dll", dir_ / "broken.dll")) {
    GTEST_SKIP() << "this system cannot create symbolic links";
  }
  Result<FileAttributes> inside = files_.attributes(dir_ / "folder-link" / "file.txt", LinkMode::kNoFollow);
  ASSERT_TRUE(inside.has_value()) << inside.error().to_string();
  EXPECT_EQ(inside->kind, FileKind::kFile);
  EXPECT_FALSE(inside->is_link);

  // Following a broken link meets no target, which must read as not found.
  Result<FileAttributes> followed = files_.attributes(dir_ / "broken.dll", LinkMode::kFollow);
  ASSERT_FALSE(followed.has_value());
  EXPECT_TRUE(followed.error().is_not_found());
  Result<FileAttributes> itself = files_.attributes(dir_ / "broken.dll", LinkMode::kNoFollow);
  ASSERT_TRUE(itself.has_value());
  EXPECT_TRUE(itself->is_link);

  // A file made through the link lands in the folder; a removed link goes, not what it leads to.
  Result<std::unique_ptr<WritableFile>> made = files_.create_new_file(dir_ / "folder-link" / "new.txt", FileUse::kKept);
  ASSERT_TRUE(made.has_value() && *made != nullptr);
  ASSERT_TRUE((*made)->write("n").has_value());
  // Destroys the WritableFile, which closes it, before its content is read.
  made->reset();
  EXPECT_EQ(content(dir_ / "folder" / "new.txt"), "n");
  ASSERT_TRUE(files_.remove_file(dir_ / "broken.dll").has_value());
  EXPECT_FALSE(exists(dir_ / "broken.dll"));
  // Removing broken.dll removed only that link; the fixture file is still there and unchanged.
  EXPECT_EQ(content(dir_ / "folder" / "file.txt"), "x");
}

// Links that lead to each other end with an error, and not as a missing file: the path rules must not take a loop for
// a free name.
TEST_P(FileSystemTest, LinksThatLeadToEachOtherAreNotMissing) {
  // Each link leads to the other, so following either one never ends in a file.
  if (!make_link(dir_ / "loop-b", dir_ / "loop-a") || !make_link(dir_ / "loop-a", dir_ / "loop-b")) {
    GTEST_SKIP() << "this system cannot create symbolic links";
  }
  Result<FileAttributes> loop = files_.attributes(dir_ / "loop-a", LinkMode::kFollow);
  ASSERT_FALSE(loop.has_value());
  // The loop must give an error that is not "not found", while the link itself can still be
  // described.
  EXPECT_FALSE(loop.error().is_not_found()) << loop.error().to_string();
  Result<FileAttributes> itself = files_.attributes(dir_ / "loop-a", LinkMode::kNoFollow);
  ASSERT_TRUE(itself.has_value());
  EXPECT_TRUE(itself->is_link);
}

TEST_P(FileSystemTest, ListFolderGivesEveryEntryWithItsKind) {
  const std::filesystem::path folder = dir_ / "listed";
  world_->make_folder(folder / "sub");
  write(folder / "a.txt", "a");
  // A name with non-ASCII characters checks that names survive the system's encoding in both
  // directions.
  write(folder / u8"Valh\u00f6ll \u30f4.dll", "b");
  Result<std::vector<FolderEntry>> entries = files_.list_folder(folder);
  ASSERT_TRUE(entries.has_value()) << entries.error().to_string();
  std::vector<std::pair<std::filesystem::path, FileKind>> listed;
  for (const FolderEntry& entry : *entries) {
    // No entry here is a link, so each one must say so.
    EXPECT_FALSE(entry.is_link) << entry.name;
    listed.emplace_back(entry.name, entry.kind);
  }
  // visit_folder gives the system's order, so the entries are sorted before they are compared.
  // Path comparison puts the upper-case 'V' before 'a'.
  std::sort(listed.begin(), listed.end());
  const std::vector<std::pair<std::filesystem::path, FileKind>> expected = {
      {std::filesystem::path(u8"Valh\u00f6ll \u30f4.dll"), FileKind::kFile},
      {"a.txt", FileKind::kFile},
      {"sub", FileKind::kDirectory}};
  EXPECT_EQ(listed, expected);

  // An empty folder lists successfully with no entries; a missing one fails as not found.
  Result<std::vector<FolderEntry>> empty = files_.list_folder(folder / "sub");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  Result<std::vector<FolderEntry>> missing = files_.list_folder(folder / "absent");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().is_not_found()) << missing.error().to_string();
}

TEST_P(FileSystemTest, ListFolderShowsALinkAsItself) {
  if (!make_link(dir_ / "folder", dir_ / "folder-link")) GTEST_SKIP() << "this system cannot create symbolic links";
  Result<std::vector<FolderEntry>> entries = files_.list_folder(dir_);
  ASSERT_TRUE(entries.has_value());
  // Searches for the link by name, because the order of the listing is unspecified.
  const auto link = std::find_if(entries->begin(), entries->end(),
                                 [](const FolderEntry& entry) { return entry.name == "folder-link"; });
  ASSERT_NE(link, entries->end());
  EXPECT_TRUE(link->is_link);
  EXPECT_EQ(link->kind, kFolderLinkKind);
}

TEST_P(FileSystemTest, VisitFolderStopsAtTheVisitorsError) {
  // Together with the fixture's file.txt, the folder now holds four entries.
  for (const char* name : {"a", "b", "c"}) write(dir_ / "folder" / name, "x");
  std::size_t visited = 0;
  Result<void> result = files_.visit_folder(dir_ / "folder", [&visited](FolderEntry&&) -> Result<void> {
    // Stops the listing at the second entry. Since visited ends at 2, the visitor was not called
    // again after its error.
    if (++visited == 2) return Error("enough");
    return ok();
  });
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().to_string(), "enough");
  EXPECT_EQ(visited, 2u);
}

TEST_P(FileSystemTest, FlushesAFileEvenReadOnlyAndAFolder) {
  const std::filesystem::path file = dir_ / "folder" / "file.txt";
  // Makes the file read-only first, so that the flush has to work despite the mark.
  world_->set_read_only(file, true);
  Result<void> flushed = files_.flush_file(file);
  EXPECT_TRUE(flushed.has_value()) << flushed.error().to_string();
  // Still read-only afterwards.
  EXPECT_TRUE(world_->is_read_only(file));
  // Clears the mark again once the check is done.
  world_->set_read_only(file, false);
  Result<void> folder = files_.flush_folder(dir_ / "folder");
  EXPECT_TRUE(folder.has_value()) << folder.error().to_string();
  // Both calls run while the list is built, and each missing path must fail as not found.
  for (Result<void> missing : {files_.flush_file(dir_ / "absent"), files_.flush_folder(dir_ / "absent")}) {
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().is_not_found()) << missing.error().to_string();
  }
}

TEST_P(FileSystemTest, CreateFoldersMakesMissingParentsAndAcceptsAnExistingFolder) {
  const std::filesystem::path deep = dir_ / "a" / "b" / "c";
  // Creates three missing levels at once.
  ASSERT_TRUE(files_.create_folders(deep).has_value());
  EXPECT_TRUE(world_->is_folder(deep));
  // Repeating the call, or calling it on the existing "folder", is success.
  EXPECT_TRUE(files_.create_folders(deep).has_value());
  EXPECT_TRUE(files_.create_folders(dir_ / "folder").has_value());

  // A file stands where a folder is asked for. That fails with a system error that does not read
  // as not found.
  Result<void> over_file = files_.create_folders(dir_ / "folder" / "file.txt");
  ASSERT_FALSE(over_file.has_value());
  EXPECT_FALSE(over_file.error().is_not_found());
  EXPECT_TRUE(over_file.error().os_error().has_value());
}

TEST_P(FileSystemTest, CreateNewFolderReportsATakenName) {
  Result<bool> created = files_.create_new_folder(dir_ / "kvr-stage-AbC123");
  ASSERT_TRUE(created.has_value()) << created.error().to_string();
  EXPECT_TRUE(*created);
  EXPECT_TRUE(world_->is_folder(dir_ / "kvr-stage-AbC123"));
  // A name taken by a folder or by a file gives false, with no error.
  for (const char* taken : {"kvr-stage-AbC123", "folder", "folder/file.txt"}) {
    Result<bool> again = files_.create_new_folder(dir_ / taken);
    ASSERT_TRUE(again.has_value()) << taken << ": " << again.error().to_string();
    EXPECT_FALSE(*again) << taken;
  }
  // The parent folder is not created: a missing parent is an error (not found), not a taken name.
  Result<bool> no_parent = files_.create_new_folder(dir_ / "absent" / "x");
  ASSERT_FALSE(no_parent.has_value());
  EXPECT_TRUE(no_parent.error().is_not_found());
}

TEST_P(FileSystemTest, CreateNewFileWritesFlushesAndReportsATakenName) {
  for (FileUse use : {FileUse::kKept, FileUse::kTemporary}) {
    // One name for each FileUse, so that the second pass does not meet the name taken by the
    // first.
    const std::filesystem::path path = dir_ / (use == FileUse::kKept ? "kept.json" : ".tmpXy12Z9");
    Result<std::unique_ptr<WritableFile>> file = files_.create_new_file(path, use);
    ASSERT_TRUE(file.has_value()) << file.error().to_string();
    ASSERT_NE(*file, nullptr);
    // Two writes are appended one after the other; the content check below sees them joined.
    ASSERT_TRUE((*file)->write("{\n  \"schema_version\": 1").has_value());
    ASSERT_TRUE((*file)->write("\n}").has_value());
    ASSERT_TRUE((*file)->flush().has_value());
    EXPECT_EQ(content(path), "{\n  \"schema_version\": 1\n}");
  }
  // Each taken name gives a value holding a null pointer, not an error, whichever kind of thing
  // takes it.
  for (const char* taken : {"kept.json", "folder", "folder/file.txt"}) {
    Result<std::unique_ptr<WritableFile>> again = files_.create_new_file(dir_ / taken, FileUse::kTemporary);
    ASSERT_TRUE(again.has_value()) << taken << ": " << again.error().to_string();
    EXPECT_EQ(*again, nullptr) << taken;
  }
  // An attempt on a taken file name left that file's bytes untouched.
  EXPECT_EQ(content(dir_ / "folder" / "file.txt"), "x");
}

TEST_P(FileSystemTest, CopyToNewFileCopiesEveryByte) {
  // Larger than one buffer of the plain read-and-write copy, and not a multiple of it.
  std::string bytes(200'000, '\0');
  // A fixed seed, so every run copies the same bytes.
  std::mt19937 generator(7);
  // Each 32-bit draw is cut down to a char, which gives bytes of every value, zeros included.
  std::generate(bytes.begin(), bytes.end(), [&generator] { return static_cast<char>(generator()); });
  write(dir_ / "source.dll", bytes);
  // An empty source must give an empty copy, not a failure.
  write(dir_ / "empty.dll", "");
  for (const char* name : {"source.dll", "empty.dll"}) {
    const std::filesystem::path copy = dir_ / "folder" / (std::string("copy-of-") + name);
    Result<bool> copied = files_.copy_to_new_file(dir_ / name, copy);
    ASSERT_TRUE(copied.has_value()) << name << ": " << copied.error().to_string();
    EXPECT_TRUE(*copied) << name;
    EXPECT_EQ(content(copy), content(dir_ / name)) << name;
    // The size reported for the copy must equal the byte count of the source.
    EXPECT_EQ(files_.attributes(copy, LinkMode::kNoFollow)->size, content(dir_ / name).size()) << name;
  }
  // The source itself still holds exactly the generated bytes after it was copied.
  EXPECT_EQ(content(dir_ / "source.dll"), bytes);

  // A read-only file gives a read-only copy.
  world_->set_read_only(dir_ / "empty.dll", true);
  ASSERT_TRUE(files_.copy_to_new_file(dir_ / "empty.dll", dir_ / "read-only.dll").has_value());
  EXPECT_TRUE(world_->is_read_only(dir_ / "read-only.dll"));
  // Clears both marks again once the check is done.
  for (const char* name : {"empty.dll", "read-only.dll"}) world_->set_read_only(dir_ / name, false);
}

TEST_P(FileSystemTest, CopyToNewFileLeavesATakenNameAsItWas) {
  write(dir_ / "source.dll", "new content");
  write(dir_ / "taken.dll", "old content that was longer");
  // The taken names are an existing file, a folder, and the source itself. Each must give false
  // and leave everything as it was, checked below.
  for (const char* taken : {"taken.dll", "folder", "source.dll"}) {
    Result<bool> copied = files_.copy_to_new_file(dir_ / "source.dll", dir_ / taken);
    ASSERT_TRUE(copied.has_value()) << taken << ": " << copied.error().to_string();
    EXPECT_FALSE(*copied) << taken;
  }
  // The longer old content stays whole, so nothing was written into the taken file, not even its
  // start.
  EXPECT_EQ(content(dir_ / "taken.dll"), "old content that was longer");
  EXPECT_EQ(content(dir_ / "source.dll"), "new content");
  EXPECT_EQ(content(dir_ / "folder" / "file.txt"), "x");
  EXPECT_TRUE(world_->is_folder(dir_ / "folder"));
}

// outside.dll and folder/linked.dll become two names of one file before the rename replaces one of
// them.
TEST_P(FileSystemTest, RenameReplacingLeavesAnotherHardLinkAlone) {
  write(dir_ / "outside.dll", "the other link's bytes");
  if (!world_->make_hard_link(dir_ / "outside.dll", dir_ / "folder" / "linked.dll")) {
    GTEST_SKIP() << "this system cannot create hard links";
  }
  ASSERT_TRUE(world_->same_file(dir_ / "outside.dll", dir_ / "folder" / "linked.dll"));
  write(dir_ / "folder" / ".tmpAbCdEf", "new content");
  ASSERT_TRUE(files_.rename_replacing(dir_ / "folder" / ".tmpAbCdEf", dir_ / "folder" / "linked.dll").has_value());
  EXPECT_EQ(content(dir_ / "folder" / "linked.dll"), "new content");
  EXPECT_EQ(content(dir_ / "outside.dll"), "the other link's bytes");
  // After the rename the names lead to different files, and the other link keeps its bytes.
  EXPECT_FALSE(world_->same_file(dir_ / "outside.dll", dir_ / "folder" / "linked.dll"));
}

TEST_P(FileSystemTest, CopyToNewFileFailuresCreateNothing) {
  // A missing source fails as not found and leaves no file at the target.
  Result<bool> missing = files_.copy_to_new_file(dir_ / "absent.dll", dir_ / "copy.dll");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().is_not_found()) << missing.error().to_string();
  EXPECT_FALSE(exists(dir_ / "copy.dll"));
  // A target whose folder is missing also fails as not found.
  Result<bool> no_folder = files_.copy_to_new_file(dir_ / "folder" / "file.txt", dir_ / "absent" / "copy.dll");
  ASSERT_FALSE(no_folder.has_value());
  EXPECT_TRUE(no_folder.error().is_not_found()) << no_folder.error().to_string();
}

TEST_P(FileSystemTest, RenameReplacingPutsAWrittenFileInPlace) {
  write(dir_ / "state.json", "old");
  Result<std::unique_ptr<WritableFile>> temporary = files_.create_new_file(dir_ / ".tmpAbCdEf", FileUse::kTemporary);
  ASSERT_TRUE(temporary.has_value() && *temporary != nullptr);
  ASSERT_TRUE((*temporary)->write("new").has_value());
  ASSERT_TRUE((*temporary)->flush().has_value());
  // Renamed while still open, as the atomic write does before it closes the file.
  ASSERT_TRUE(files_.rename_replacing(dir_ / ".tmpAbCdEf", dir_ / "state.json").has_value());
  // Closes the temporary file only after the rename.
  temporary->reset();
  EXPECT_EQ(content(dir_ / "state.json"), "new");
  EXPECT_FALSE(exists(dir_ / ".tmpAbCdEf"));

  // The source is gone after the first rename, so a repeat fails as not found and leaves the
  // target as it was.
  Result<void> missing = files_.rename_replacing(dir_ / ".tmpAbCdEf", dir_ / "state.json");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().is_not_found());
  EXPECT_EQ(content(dir_ / "state.json"), "new");
}

TEST_P(FileSystemTest, RemoveFileAndRemoveFolder) {
  // The file goes first, so that "folder" is empty when it is removed next.
  ASSERT_TRUE(files_.remove_file(dir_ / "folder" / "file.txt").has_value());
  EXPECT_FALSE(exists(dir_ / "folder" / "file.txt"));
  ASSERT_TRUE(files_.remove_folder(dir_ / "folder").has_value());
  EXPECT_FALSE(exists(dir_ / "folder"));
  // Both results are computed when the list is built, and each must fail as not found.
  for (Result<void> missing : {files_.remove_file(dir_ / "folder" / "file.txt"), files_.remove_folder(dir_ / "x")}) {
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().is_not_found()) << missing.error().to_string();
  }
  world_->make_folder(dir_ / "full");
  write(dir_ / "full" / "kept.txt", "k");
  // A folder that still holds a file cannot be removed. The error must not read as not found, and
  // its content stays.
  Result<void> not_empty = files_.remove_folder(dir_ / "full");
  ASSERT_FALSE(not_empty.has_value());
  EXPECT_FALSE(not_empty.error().is_not_found());
  EXPECT_EQ(content(dir_ / "full" / "kept.txt"), "k");
}

// What the model adds to the contract.

TEST(MemoryFileSystemTest, RecordsEveryChangeAndEveryRead) {
  // The model logs every change and every read of content in order, as text, so that tests can
  // compare whole sequences.
  MemoryFileSystem files;
  const std::filesystem::path game = MemoryFileSystem::root() / "game";
  files.add_file(game / "old.dll", "old");
  // Generic form, with forward slashes, to build the expected log lines.
  const std::string at = game.generic_string();
  // Queries change nothing and are no reads of content.
  ASSERT_TRUE(files.attributes(game / "old.dll", LinkMode::kFollow).has_value());
  ASSERT_TRUE(files.canonicalize(game).has_value());
  EXPECT_TRUE(files.changes().empty());
  EXPECT_TRUE(files.reads().empty());

  // Two missing levels give two "create folder" entries. game, already made by add_file, gives
  // none.
  ASSERT_TRUE(files.create_folders(game / "a" / "b").has_value());
  Result<std::unique_ptr<WritableFile>> file = files.create_new_file(game / "a" / ".tmp1", FileUse::kTemporary);
  ASSERT_TRUE(file.has_value() && *file != nullptr);
  // The two writes below appear as a single "write" entry in the expected log.
  ASSERT_TRUE((*file)->write("new ").has_value());
  ASSERT_TRUE((*file)->write("bytes").has_value());
  ASSERT_TRUE((*file)->flush().has_value());
  // The Result holds true when the copy was made.
  ASSERT_TRUE(*files.copy_to_new_file(game / "old.dll", game / "a" / "b" / "kept.dll"));
  ASSERT_TRUE(files.rename_replacing(game / "a" / ".tmp1", game / "old.dll").has_value());
  ASSERT_TRUE(files.remove_file(game / "a" / "b" / "kept.dll").has_value());
  ASSERT_TRUE(files.remove_folder(game / "a" / "b").has_value());
  ASSERT_TRUE(files.flush_folder(game).has_value());
  EXPECT_EQ(files.changes(), (std::vector<std::string>{
                                 "create folder " + at + "/a",
                                 "create folder " + at + "/a/b",
                                 "create file " + at + "/a/.tmp1",
                                 "write " + at + "/a/.tmp1",
                                 "flush " + at + "/a/.tmp1",
                                 "copy " + at + "/old.dll to " + at + "/a/b/kept.dll",
                                 "rename " + at + "/a/.tmp1 to " + at + "/old.dll",
                                 "remove file " + at + "/a/b/kept.dll",
                                 "remove folder " + at + "/a/b",
                                 "flush folder " + at,
                             }));
  // Only files are listed, named relative to game: the empty folder "a" left behind does not
  // appear, and old.dll holds the renamed bytes.
  EXPECT_EQ(files.files_below(game), (std::map<std::string, std::string>{{"old.dll", "new bytes"}}));

  ASSERT_TRUE(files.list_folder(game).has_value());
  ASSERT_TRUE(files.open(game / "old.dll").has_value());
  // Listing and opening count as reads; the attributes and canonicalize calls above did not.
  EXPECT_EQ(files.reads(), (std::vector<std::string>{"list " + at, "open " + at + "/old.dll"}));
}

TEST(MemoryFileSystemTest, LinksAndJunctionsDescribeThemselvesAsTheSystemsDo) {
  MemoryFileSystem files;
  const std::filesystem::path game = MemoryFileSystem::root() / "game";
  files.add_file(game / "elsewhere" / "Mod.dll", "mod");
  // The junction and the link both lead to game/elsewhere.
  files.add_junction(game / "junction", game / "elsewhere");
  files.add_link(game / "folder-link", "elsewhere");  // relative to the link's folder

  // A junction is a folder that is a link, on every target, as Windows reports it.
  Result<FileAttributes> junction = files.attributes(game / "junction", LinkMode::kNoFollow);
  ASSERT_TRUE(junction.has_value());
  EXPECT_EQ(junction->kind, FileKind::kDirectory);
  EXPECT_TRUE(junction->is_link);
  Result<FileAttributes> link = files.attributes(game / "folder-link", LinkMode::kNoFollow);
  ASSERT_TRUE(link.has_value());
  EXPECT_TRUE(link->is_link);
  EXPECT_EQ(link->kind, kFolderLinkKind);
  for (const char* name : {"junction", "folder-link"}) {
    EXPECT_EQ(*files.canonicalize(game / name / "Mod.dll"), game / "elsewhere" / "Mod.dll") << name;
    // Followed, either one is the folder it leads to.
    EXPECT_EQ(files.attributes(game / name, LinkMode::kFollow)->kind, FileKind::kDirectory) << name;
  }
  Result<std::vector<FolderEntry>> listed = files.list_folder(game);
  ASSERT_TRUE(listed.has_value());
  // The listing of game holds elsewhere, junction and folder-link, and the test expects them in
  // the order they were added here, so index 1 is the junction.
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ((*listed)[1].name, "junction");
  EXPECT_EQ((*listed)[1].kind, FileKind::kDirectory);
  EXPECT_TRUE((*listed)[1].is_link);
}

TEST(MemoryFileSystemTest, ReaderGivesTheBytesOfTheOpenAndRegularFilesOnly) {
  MemoryFileSystem files;
  const std::filesystem::path game = MemoryFileSystem::root() / "game";
  files.add_file(game / "Mod.dll", "0123456789");
  files.add_special_file(game / "pipe");
  // The reader keeps the bytes the file had when it was opened.
  Result<std::unique_ptr<RandomAccessFile>> file = files.open_random_access(game / "Mod.dll");
  ASSERT_TRUE(file.has_value());
  // Replaces the file's content after the open; the open reader must not see this.
  files.add_file(game / "Mod.dll", "changed afterwards");
  std::string buffer(4, '\0');
  // Reading 4 bytes at offset 8 of the 10 original bytes gives only the last 2, "89".
  EXPECT_EQ(*(*file)->read_at(8, std::as_writable_bytes(std::span(buffer))), 2u);
  EXPECT_EQ(buffer.substr(0, 2), "89");
  EXPECT_EQ((*file)->size(), 10u);
  // A new read of the whole file, with a limit of 100 bytes, sees the replaced content.
  EXPECT_EQ(*read_whole_file(files, game / "Mod.dll", 100), "changed afterwards");

  // A special file (kind kOther) cannot be opened for reading, and the error text is
  // kNotRegularFile.
  Result<std::unique_ptr<ReadableFile>> pipe = files.open(game / "pipe");
  ASSERT_FALSE(pipe.has_value());
  EXPECT_EQ(pipe.error().to_string(), kNotRegularFile);
  EXPECT_EQ(files.attributes(game / "pipe", LinkMode::kNoFollow)->kind, FileKind::kOther);
  // Opening a folder also fails, and the error must not read as not found.
  Result<std::unique_ptr<ReadableFile>> folder = files.open(game);
  ASSERT_FALSE(folder.has_value());
  EXPECT_FALSE(folder.error().is_not_found());
}

}  // namespace
}  // namespace kvr
