// Windows attributes and other programs' handles that stand in the way of copying, renaming and deleting.
#include "platform/file_system.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/file_reader.h"
#include "platform/testing/temp_folder.h"
#include "platform/text.h"
#include "platform/windows/file_system_calls.h"
#include "platform/windows/handle.h"

namespace kvr {
namespace {

// Fixture for the Windows attribute tests: a fresh temporary folder per test and a file system
// built by make_file_system(). Each test sets a file's marks back to FILE_ATTRIBUTE_NORMAL before
// it ends whenever that file stays in the folder still marked.
class WindowsAttributesTest : public testing::Test {
 protected:
  // Writes `text` in binary mode, so no newline translation happens. The temporary stream is
  // closed before the marks are set, so the file is complete and not held when SetFileAttributesW
  // runs. EXPECT_TRUE is used rather than ASSERT_TRUE because gtest's ASSERT macros only work in
  // functions that return void.
  std::filesystem::path file(const char* name, const char* text, DWORD attributes) {
    const std::filesystem::path path = folder_.path() / name;
    std::ofstream(path, std::ios::binary) << text;
    EXPECT_TRUE(::SetFileAttributesW(path.c_str(), attributes));
    return path;
  }
  // Reads the whole file byte for byte; a missing file gives an empty string rather than an error.
  static std::string content(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Gives INVALID_FILE_ATTRIBUTES for a path that does not exist; ReadOnlyFileIsRemoved relies on
  // this to show the file is gone.
  static DWORD attributes(const std::filesystem::path& path) { return ::GetFileAttributesW(path.c_str()); }

  TempFolder folder_;
  std::unique_ptr<FileSystem> files_ = make_file_system();
};

TEST_F(WindowsAttributesTest, ReadOnlyAndHiddenTargetsAreReplacedByARename) {
  // Both marks are tried in one test. The rename consumes source.dll, so the next round's file()
  // creates it again and rewrites renamed.json.
  for (DWORD blocking : {FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_HIDDEN}) {
    const std::filesystem::path source = file("source.dll", "new", FILE_ATTRIBUTE_NORMAL);
    const std::filesystem::path renamed = file("renamed.json", "old", blocking);
    // Streaming `blocking` names the failing mark by its value: 1 for read-only, 2 for hidden.
    ASSERT_TRUE(files_->rename_replacing(source, renamed).has_value()) << blocking;
    EXPECT_EQ(content(renamed), "new");
    // Clears whatever marks the replaced file ended with, so the next round can write over
    // renamed.json.
    ASSERT_TRUE(::SetFileAttributesW(renamed.c_str(), FILE_ATTRIBUTE_NORMAL));
  }
}

TEST_F(WindowsAttributesTest, ReadOnlySourceIsCopiedToANewFileButNeverOverATakenName) {
  const std::filesystem::path source = file("source.dll", "new", FILE_ATTRIBUTE_READONLY);
  const std::filesystem::path copy = folder_.path() / "copy.dll";
  // The bool tells whether the copy was made; false means the name was taken and nothing was
  // written.
  Result<bool> copied = files_->copy_to_new_file(source, copy);
  ASSERT_TRUE(copied.has_value()) << copied.error().to_string();
  EXPECT_TRUE(*copied);
  EXPECT_EQ(content(copy), "new");
  // The copy has the source's attributes; the tool can still flush and remove it.
  EXPECT_EQ(attributes(copy) & FILE_ATTRIBUTE_READONLY, static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  // Flushing must work even though the copy kept its read-only mark.
  EXPECT_TRUE(files_->flush_file(copy).has_value());
  // Both marks show that an existing name is never overwritten. The taken file keeps its bytes and
  // its mark, so the copy may not clear a mark to make room.
  for (DWORD blocking : {FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_HIDDEN}) {
    const std::filesystem::path taken = file("taken.dll", "old", blocking);
    Result<bool> again = files_->copy_to_new_file(source, taken);
    ASSERT_TRUE(again.has_value()) << blocking << ": " << again.error().to_string();
    EXPECT_FALSE(*again) << blocking;
    EXPECT_EQ(content(taken), "old");
    EXPECT_EQ(attributes(taken) & blocking, blocking);
    ASSERT_TRUE(::SetFileAttributesW(taken.c_str(), FILE_ATTRIBUTE_NORMAL));
  }
  // Removal must also work on the read-only copy; only the source is unmarked by hand.
  EXPECT_TRUE(files_->remove_file(copy).has_value());
  ::SetFileAttributesW(source.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(WindowsAttributesTest, ReadOnlyFileIsRemoved) {
  const std::filesystem::path path = file("stale.dll", "x", FILE_ATTRIBUTE_READONLY);
  ASSERT_TRUE(files_->remove_file(path).has_value());
  // The removal had to get past the read-only mark for this check to hold.
  EXPECT_EQ(attributes(path), INVALID_FILE_ATTRIBUTES);
}

TEST_F(WindowsAttributesTest, FailedRenameLeavesTheSourceAsItWas) {
  const std::filesystem::path source = file("source.json", "new", FILE_ATTRIBUTE_READONLY);
  // A folder cannot be replaced by a file.
  std::filesystem::create_directory(folder_.path() / "taken");
  // The read-only mark is checked as well as the bytes. Any change to the source's marks made
  // while attempting the rename must therefore be undone when the rename fails.
  ASSERT_FALSE(files_->rename_replacing(source, folder_.path() / "taken").has_value());
  EXPECT_EQ(attributes(source) & FILE_ATTRIBUTE_READONLY, static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(content(source), "new");
  ::SetFileAttributesW(source.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// Attributes belong to the file, not to the name: through a hard link, a file outside the game folder shares them.
TEST_F(WindowsAttributesTest, MarksStayWithTheFileThroughAHardLink) {
  // Three marks are combined, so the exact comparison after the operation catches the loss of any
  // one of them.
  constexpr DWORD kMarked = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE;
  // Each case pairs a name for failure messages with an operation on game.dll. Both go through the
  // fixture's file system.
  const struct {
    const char* name;
    std::function<Result<void>(FileSystem&, const std::filesystem::path&)> operation;
  } cases[] = {
      {"replaced",
       [](FileSystem& files, const std::filesystem::path& dir) {
         return files.rename_replacing(dir / "new.dll", dir / "game.dll");
       }},
      {"removed",
       [](FileSystem& files, const std::filesystem::path& dir) { return files.remove_file(dir / "game.dll"); }},
  };
  // Each round recreates new.dll and game.dll from scratch. The hard link makes outside.dll a
  // second name for game.dll's data, so marks set through outside.dll are also game.dll's own
  // marks.
  for (const auto& c : cases) {
    file("new.dll", "new", FILE_ATTRIBUTE_NORMAL);
    const std::filesystem::path game = file("game.dll", "old", FILE_ATTRIBUTE_NORMAL);
    const std::filesystem::path outside = folder_.path() / "outside.dll";
    ASSERT_TRUE(::CreateHardLinkW(outside.c_str(), game.c_str(), nullptr)) << c.name;
    // From here game.dll is read-only, hidden and archived, so each operation must get past these
    // marks on the file it replaces or removes.
    ASSERT_TRUE(::SetFileAttributesW(outside.c_str(), kMarked)) << c.name;
    const Result<void> done = c.operation(*files_, folder_.path());
    ASSERT_TRUE(done.has_value()) << c.name << ": " << done.error().to_string();
    // If the operation had cleared game.dll's marks to get rid of it, outside.dll would show that
    // change, because both names share one file.
    EXPECT_EQ(attributes(outside), kMarked) << c.name;
    EXPECT_EQ(content(outside), "old") << c.name;
    ::SetFileAttributesW(outside.c_str(), FILE_ATTRIBUTE_NORMAL);
    ::DeleteFileW(outside.c_str());
    ::SetFileAttributesW(game.c_str(), FILE_ATTRIBUTE_NORMAL);
    ::DeleteFileW(game.c_str());
  }
}

// A backup put back by a rollback is the original file again, marks included.
TEST_F(WindowsAttributesTest, RenamedFileKeepsItsOwnMarks) {
  constexpr DWORD kMarked = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE;
  const std::filesystem::path backup = file("backup.cfg", "original", kMarked);
  const std::filesystem::path target = file("target.cfg", "installed", FILE_ATTRIBUTE_NORMAL);
  // The target had FILE_ATTRIBUTE_NORMAL; afterwards it must carry the backup's three marks, not
  // its own former ones.
  const Result<void> renamed = files_->rename_replacing(backup, target);
  ASSERT_TRUE(renamed.has_value()) << renamed.error().to_string();
  EXPECT_EQ(content(target), "original");
  EXPECT_EQ(attributes(target), kMarked);
  ::SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// Another program holding a file open (a scanner, an editor) with each sharing it may choose: the operations wait for
// it to let go, tell the player once the wait is long, and name the file when they give up.
class WindowsHeldFileTest : public WindowsAttributesTest {
 protected:
  // One held-file scenario: the file another program holds, the sharing it grants, and the
  // operation expected to wait for it.
  struct Case {
    const char* name;
    const char* held;
    DWORD sharing;  // the holder's
    // With POSIX semantics (Windows 10 1809 and NTFS) a rename replaces a file held with delete sharing at once.
    bool may_pass_at_once;
    // Takes both the file system and the reader so the read case can go through the reader; the
    // other cases ignore it.
    std::function<Result<void>(FileSystem&, FileReader&, const std::filesystem::path&)> operation;
  };

  // Builds the eight cases. The lambdas adapt rename, removal, flush and reading to the one Case
  // signature, and each ignores the argument it does not need.
  static std::vector<Case> cases() {
    const auto rename = [](FileSystem& files, FileReader&, const std::filesystem::path& dir) {
      return files.rename_replacing(dir / "source.dll", dir / "target.dll");
    };
    const auto remove = [](FileSystem& files, FileReader&, const std::filesystem::path& dir) {
      return files.remove_file(dir / "target.dll");
    };
    const auto flush = [](FileSystem& files, FileReader&, const std::filesystem::path& dir) {
      return files.flush_file(dir / "target.dll");
    };
    // The opened file is discarded when the lambda returns; only whether the open succeeded
    // counts.
    const auto read = [](FileSystem&, FileReader& reader, const std::filesystem::path& dir) -> Result<void> {
      Result<std::unique_ptr<ReadableFile>> opened = reader.open(dir / "target.dll");
      if (!opened) return opened.error();
      return ok();
    };
    return {
        {"rename over a destination held sharing reading", "target.dll", FILE_SHARE_READ, false, rename},
        {"rename over a destination held sharing reading and writing", "target.dll", FILE_SHARE_READ | FILE_SHARE_WRITE,
         false, rename},
        {"rename over a destination held sharing everything", "target.dll", kShareEverything, true, rename},
        {"rename of a source held sharing reading", "source.dll", FILE_SHARE_READ, false, rename},
        {"removal of a file held sharing reading", "target.dll", FILE_SHARE_READ, false, remove},
        {"removal of a file held sharing reading and writing", "target.dll", FILE_SHARE_READ | FILE_SHARE_WRITE, false,
         remove},
        {"flush of a file held sharing reading", "target.dll", FILE_SHARE_READ, false, flush},
        {"read of a file held sharing nothing", "target.dll", 0, false, read},
    };
  }

  // Read, write and delete sharing together; this is the only sharing whose case may pass at once.
  static constexpr DWORD kShareEverything = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

  // Gives each case fresh files with known content ("new" and "old"). After a rename case
  // source.dll no longer exists, so file() creates it again.
  void prepare() {
    file("source.dll", "new", FILE_ATTRIBUTE_NORMAL);
    file("target.dll", "old", FILE_ATTRIBUTE_NORMAL);
    // Cleared so that notice counts belong to one case only.
    noticed_.clear();
  }

  // Opened for reading as a scanner does, with `sharing`.
  UniqueHandle hold(const char* name, DWORD sharing) {
    // Opens an existing file for reading only. `sharing` decides which of the tool's own opens
    // conflict with this hold.
    UniqueHandle handle(::CreateFileW((folder_.path() / name).c_str(), GENERIC_READ, sharing, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    // A failed open is reported here and returned as an invalid handle, which the caller's
    // operation then simply does not meet.
    EXPECT_TRUE(handle.valid()) << name;
    return handle;
  }

  // A file system and a reader that wait `limit_ms` in all and tell after 100 ms.
  void with_patience(DWORD limit_ms) {
    Patience patience;
    patience.limit_ms = limit_ms;
    // After 100 ms of waiting the notice fires, far below the limits the tests use (300 ms and
    // 20000 ms).
    patience.notice_after_ms = 100;
    // Captures `this` so that each path the notice names is appended to noticed_ for counting.
    patience.notice = [this](const std::filesystem::path& file) { noticed_.push_back(file); };
    // Default FileSystemCalls, so only the patience differs from make_file_system().
    held_files_ = make_windows_file_system(FileSystemCalls{}, patience);
    // The reader shares only the notice callback, not limit_ms.
    reader_ = make_file_reader(patience.notice);
  }

  std::vector<std::filesystem::path> noticed_;
  std::unique_ptr<FileSystem> held_files_;
  std::unique_ptr<FileReader> reader_;
};

// A 20000 ms limit is far longer than any hold here, so every case must end in success.
TEST_F(WindowsHeldFileTest, WaitsForAHoldToEndAndSaysWhatItWaitsFor) {
  with_patience(20000);
  for (const Case& c : cases()) {
    prepare();
    UniqueHandle held = hold(c.held, c.sharing);
    // The reader has the real patience, which tells after two seconds.
    const DWORD hold_ms = std::string(c.name).starts_with("read") ? 2500 : 700;
    // The thread holds `held` by reference. It is joined before any ASSERT can return early, so it
    // never outlives the handle and is never destroyed while still joinable.
    std::thread release([&held, hold_ms] {
      ::Sleep(hold_ms);
      held.reset();
    });
    const Result<void> done = c.operation(*held_files_, *reader_, folder_.path());
    release.join();
    ASSERT_TRUE(done.has_value()) << c.name << ": " << done.error().to_string();
    // A rename over a file shared for deletion may succeed without waiting and so give no notice.
    if (c.may_pass_at_once && noticed_.empty()) continue;
    // Exactly one notice per operation, however long the wait lasted.
    ASSERT_EQ(noticed_.size(), 1u) << c.name;
    // The notice names the held file, which is source.dll in the source case, not the target.
    EXPECT_EQ(noticed_[0], folder_.path() / c.held) << c.name;
  }
}

TEST_F(WindowsHeldFileTest, GivesUpOnAHoldThatLastsNamingTheFile) {
  // With 300 ms in all and a hold that is never released during the call, every remaining case
  // must give up.
  with_patience(300);
  for (const Case& c : cases()) {
    if (std::string(c.name).starts_with("read")) continue;  // the reader's patience is the real one's
    prepare();
    UniqueHandle held = hold(c.held, c.sharing);
    const Result<void> done = c.operation(*held_files_, *reader_, folder_.path());
    // Released before the checks, so that the next round's prepare() can rewrite the file this
    // case held.
    held.reset();
    // The all-sharing rename may still succeed at once; only a failure is inspected.
    if (c.may_pass_at_once && done.has_value()) continue;
    ASSERT_FALSE(done.has_value()) << c.name;
    // The failure must carry the OS code, and that code must be one that is_held_file_code
    // accepts.
    ASSERT_TRUE(done.error().os_error()) << c.name << ": " << done.error().to_string();
    EXPECT_TRUE(is_held_file_code(static_cast<DWORD>(done.error().os_error()->code))) << c.name;
    // The message starts with the held file's path text followed by ": ", so the player sees which
    // file is in the way.
    EXPECT_TRUE(done.error().to_string().starts_with(safe_path_text(folder_.path() / c.held) + ": "))
        << c.name << ": " << done.error().to_string();
    // Giving up must leave the held file untouched: "new" for the held source, "old" for the held
    // target.
    EXPECT_EQ(content(folder_.path() / c.held), c.held == std::string("source.dll") ? "new" : "old") << c.name;
  }
}

// What Wine cannot show: volumes without final path names, and reparse points that are no links.
DWORD final_path_incorrect_function(HANDLE, LPWSTR, DWORD, DWORD) {
  ::SetLastError(ERROR_INVALID_FUNCTION);
  // Fails the way a volume without final path names does, so canonicalize must take another route.
  return 0;
}

// The reparse tag the doubles below report for "placeholder.dll".
DWORD reported_tag = 0;

// Forwards to the real call first; a real failure returns FALSE with the real call's last error.
// Only FileAttributeTagInfo answers are altered; other classes pass through unchanged.
BOOL WINAPI tagged_information(HANDLE file, FILE_INFO_BY_HANDLE_CLASS type, LPVOID info, DWORD size) {
  if (!::GetFileInformationByHandleEx(file, type, info, size)) return FALSE;
  if (type == FileAttributeTagInfo) {
    auto* tag = static_cast<FILE_ATTRIBUTE_TAG_INFO*>(info);
    tag->FileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    tag->ReparseTag = reported_tag;
  }
  return TRUE;
}

// Only the placeholder entry is marked; any other entry the search yields is left as found.
void tag_entry(WIN32_FIND_DATAW* found) {
  if (std::wstring_view(found->cFileName) != L"placeholder.dll") return;
  found->dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
  // For an entry with FILE_ATTRIBUTE_REPARSE_POINT, dwReserved0 is where WIN32_FIND_DATAW carries
  // the reparse tag.
  found->dwReserved0 = reported_tag;
}

// Listing sees the same faked tag as the attribute query, so the test can check that the two paths
// agree.
HANDLE WINAPI tagged_find_first(LPCWSTR pattern, FINDEX_INFO_LEVELS level, LPVOID data, FINDEX_SEARCH_OPS ops,
                                LPVOID filter, DWORD flags) {
  const HANDLE search = ::FindFirstFileExW(pattern, level, data, ops, filter, flags);
  // The found data is only touched when the search opened; on failure it is left alone.
  if (search != INVALID_HANDLE_VALUE) tag_entry(static_cast<WIN32_FIND_DATAW*>(data));
  return search;
}

// At the end of the listing the real call's FALSE and last error are returned untouched.
BOOL WINAPI tagged_find_next(HANDLE search, LPWIN32_FIND_DATAW data) {
  if (!::FindNextFileW(search, data)) return FALSE;
  tag_entry(data);
  return TRUE;
}

TEST(WindowsVolumes, FinalPathNameThatFailsGivesTheFullPathName) {
  TempFolder folder;
  folder.write("Valheim/valheim.exe", "MZ");
  FileSystemCalls calls;
  // Every final path query now fails with ERROR_INVALID_FUNCTION.
  calls.final_path_name = &final_path_incorrect_function;
  const std::unique_ptr<FileSystem> files = make_windows_file_system(calls, Patience{});
  const std::filesystem::path game = folder.path() / "Valheim";
  Result<std::filesystem::path> canonical = files->canonicalize(game);
  ASSERT_TRUE(canonical.has_value()) << canonical.error().to_string();
  // 32768 wide characters hold the longest extended-length path plus its terminator. On success
  // GetFullPathNameW returns the length without the terminator, which trims the buffer.
  std::wstring full(32768, L'\0');
  full.resize(::GetFullPathNameW(game.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr));
  // For example, a folder C:\a\b must come back as \\?\C:\a\b.
  EXPECT_EQ(canonical->wstring(), L"\\\\?\\" + full);
  // A missing path is still missing.
  Result<std::filesystem::path> missing = files->canonicalize(folder.path() / "absent");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().is_not_found());
}

// The doubles make one ordinary file look like a reparse point with each tag in turn. Only
// symbolic links and mount points count as links; kind stays kFile throughout.
TEST(WindowsVolumes, OnlyNameSurrogateReparsePointsAreLinks) {
  TempFolder folder;
  folder.write("placeholder.dll", "x");
  FileSystemCalls calls;
  calls.file_information = &tagged_information;
  calls.find_first = &tagged_find_first;
  calls.find_next = &tagged_find_next;
  const std::unique_ptr<FileSystem> files = make_windows_file_system(calls, Patience{});
  const struct {
    DWORD tag;
    bool link;
  } cases[] = {
      {IO_REPARSE_TAG_SYMLINK, true},
      {IO_REPARSE_TAG_MOUNT_POINT, true},
      {static_cast<DWORD>(IO_REPARSE_TAG_CLOUD), false},
      {static_cast<DWORD>(IO_REPARSE_TAG_CLOUD_6), false},
      {static_cast<DWORD>(IO_REPARSE_TAG_DEDUP), false},
      {static_cast<DWORD>(IO_REPARSE_TAG_APPEXECLINK), false},
      {0, true},  // no tag reported: taken for a link
  };
  for (const auto& c : cases) {
    // Global state read by the doubles, set before each query so that both the attribute query and
    // the listing see this round's tag.
    reported_tag = c.tag;
    Result<FileAttributes> itself = files->attributes(folder.path() / "placeholder.dll", LinkMode::kNoFollow);
    ASSERT_TRUE(itself.has_value()) << std::hex << c.tag;
    EXPECT_EQ(itself->is_link, c.link) << std::hex << c.tag;
    EXPECT_EQ(itself->kind, FileKind::kFile) << std::hex << c.tag;
    Result<std::vector<FolderEntry>> entries = files->list_folder(folder.path());
    ASSERT_TRUE(entries.has_value()) << std::hex << c.tag;
    // The folder holds only placeholder.dll, so listing must give exactly one entry.
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_EQ((*entries)[0].is_link, c.link) << std::hex << c.tag;
  }
}

// The answer the double below gives to a folder flush.
DWORD flush_answer = 0;

// Never calls the real flush; it always fails, leaving flush_answer as the last error.
BOOL WINAPI answering_flush(HANDLE) {
  ::SetLastError(flush_answer);
  return FALSE;
}

TEST(WindowsVolumes, FolderFlushThatTheFileSystemRefusesCountsAsDone) {
  TempFolder folder;
  FileSystemCalls calls;
  calls.flush_buffers = &answering_flush;
  const std::unique_ptr<FileSystem> files = make_windows_file_system(calls, Patience{});
  // The first four codes count as a completed flush; the last two must surface with their code
  // kept.
  const struct {
    DWORD code;
    bool done;
  } cases[] = {
      {ERROR_INVALID_FUNCTION, true},   // FAT32, exFAT, network shares
      {ERROR_NOT_SUPPORTED, true},      // file systems without the operation
      {ERROR_INVALID_PARAMETER, true},  // network shares
      {ERROR_ACCESS_DENIED, true},      // network shares
      {ERROR_WRITE_FAULT, false},       // the disk itself
      {ERROR_DEV_NOT_EXIST, false},     // the drive went away
  };
  for (const auto& c : cases) {
    flush_answer = c.code;
    const Result<void> flushed = files->flush_folder(folder.path());
    EXPECT_EQ(flushed.has_value(), c.done) << c.code;
    // The error is only inspected when an expected failure did fail; a wrong success is already
    // reported by the EXPECT above.
    if (!c.done && !flushed) {
      ASSERT_TRUE(flushed.error().os_error()) << c.code;
      EXPECT_EQ(flushed.error().os_error()->code, static_cast<int>(c.code));
    }
  }
  // A missing folder is still an error.
  Result<void> missing = files->flush_folder(folder.path() / "absent");
  // flush_answer is still ERROR_DEV_NOT_EXIST from the last case, so a not-found error here must
  // come from reaching the folder, not from the flush.
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().is_not_found());
}

}  // namespace
}  // namespace kvr
