/*
 * Tests find_valheim_installs and path_key against a fake registry, a fake environment and Steam
 * folders kept either in memory or on disk. All reads go through a RecordingReader, which records
 * the files opened and can fail chosen ones. The fixture template builds libraries with add_game,
 * writes library lists and registry values, and find() checks after every call that each registry
 * key was closed. found() turns the result into display strings, or into one "error: " string, so
 * each test compares discovery's whole answer. The tests cover root and library order, repeats,
 * malformed manifests, unreachable files and the wording of each failure.
 */
#include "process/steam_discovery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <utility>

#include "platform/testing/faulty_file_system.h"
#include "platform/testing/memory_file_system.h"
#include "platform/testing/odd_files.h"
#include "platform/testing/recording_reader.h"
#include "platform/testing/temp_folder.h"
#include "platform/text.h"

namespace kvr {
namespace {

// A registry held in memory. Keys report how many of them are open, so that a test can see every one closed.
class FakeRegistry final : public Registry {
 public:
  // `open_error` makes opening the key fail; `texts` are its readable values; a name in `numbers`
  // fails when read as text.
  struct Key {
    std::optional<OsError> open_error;
    std::map<std::string, std::string, std::less<>> texts;
    std::set<std::string, std::less<>> numbers;  // values of a type that is not text
  };

  // The first expectation checks that every open is of Steam's key. The second checks that
  // discovery closed the previous key before opening the next. A root and view with no entry gives
  // a not-found error, which discovery passes over.
  Result<std::unique_ptr<RegistryKey>> open_key(RegistryRoot root, RegistryView view, std::string_view path) override {
    EXPECT_EQ(path, "Software\\Valve\\Steam");
    EXPECT_EQ(open_keys, 0) << "a key is still open when the next one opens";
    const auto key = keys.find({root, view});
    if (key == keys.end()) return Error(OsError{2, "not found", true});
    if (key->second.open_error) return Error(*key->second.open_error);
    return std::unique_ptr<RegistryKey>(std::make_unique<OpenKey>(key->second, open_keys));
  }

  // Keyed by root and view. HKLM's default view is never read by discovery, so a value put there
  // must never show up.
  std::map<std::pair<RegistryRoot, RegistryView>, Key> keys;
  int open_keys = 0;

 private:
  class OpenKey final : public RegistryKey {
   public:
    // Construction and destruction keep open_keys equal to the number of live keys. key_ refers
    // into `keys`, so the map must not change while a key is open.
    OpenKey(const Key& key, int& open_keys) : key_(key), open_keys_(open_keys) { ++open_keys_; }
    ~OpenKey() override { --open_keys_; }
    Result<std::optional<std::string>> read_text(std::string_view name) override {
      // Checked before the texts, so a name in both sets fails.
      if (key_.numbers.contains(name)) return Error("registry value has type 4");
      const auto text = key_.texts.find(name);
      if (text == key_.texts.end()) return std::optional<std::string>();
      return std::optional<std::string>(text->second);
    }

   private:
    const Key& key_;
    int& open_keys_;
  };
};

class FakeEnvironment final : public Environment {
 public:
  // Values are written as UTF-8 and turned into native path text, so the same table works on every
  // platform.
  std::optional<std::filesystem::path::string_type> get(std::string_view name) override {
    const auto value = values.find(std::string(name));
    if (value == values.end()) return std::nullopt;
    return path_from_utf8(value->second).native();
  }
  std::map<std::string, std::string> values;
};

std::string read_steam_file(const char* name) {
  // Reads the sample file from KVR_STEAM_TEST_DATA as raw bytes; a missing file fails the calling
  // test.
  std::ifstream in(std::filesystem::path(KVR_STEAM_TEST_DATA) / name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Steam's own app manifest of a game on Linux, turned into Valheim's with the given folder name.
std::string valheim_manifest(std::string_view installdir) {
  std::string text = read_steam_file("appmanifest-1245620-linux.acf");
  // Replaces the first quoted app id; 9 is the length of "1245620" with its quotes.
  text.replace(text.find("\"1245620\""), 9, "\"892970\"");
  // 12 is the length of the quoted key "installdir", so the search starts after the key and finds
  // the opening quote of its value.
  const std::size_t installdir_value = text.find('"', text.find("\"installdir\"") + 12);
  // Replaces 12 bytes, which must be exactly the sample's quoted installdir value.
  text.replace(installdir_value, 12, "\"" + std::string(installdir) + "\"");
  return text;
}

// A VDF quoted string for a path, backslashes doubled as Steam writes them.
std::string vdf_quoted(const std::filesystem::path& path) {
  std::string out = "\"";
  for (char c : display_path(path)) {
    // Backslashes and quotes get a backslash before them; C:\Steam becomes "C:\\Steam".
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

// A VDF quoted string with a NUL and one more character before its closing quote.
std::string with_nul_inside(std::string quoted) {
  // Inserted before the last character, the closing quote: "ab" becomes "ab" then NUL then "x",
  // still quoted.
  quoted.insert(quoted.size() - 1, std::string_view("\0x", 2));
  return quoted;
}

// Where a test's Steam folders lie: in a file system in memory, or on the real disk for what must meet the system.
struct InMemory {
  MemoryFileSystem files;
  // The test's folder is the memory file system's root joined with "steam-test".
  MemoryFolder folder{files, MemoryFileSystem::root() / "steam-test"};
  FileSystem& file_system() { return files; }
  FileReader& reader() { return files; }
};

struct OnDisk {
  TempFolder folder;
  std::unique_ptr<FileSystem> files = make_file_system();
  std::unique_ptr<FileReader> file_reader = make_file_reader();
  FileSystem& file_system() { return *files; }
  FileReader& reader() { return *file_reader; }
};

// Run over InMemory or OnDisk, so the same helpers serve both kinds of tests.
template <typename Storage>
class BasicSteamDiscoveryTest : public testing::Test {
 protected:
  // A library below the test's folder holding Valheim in `installdir`, with valheim.exe; returns the library.
  std::filesystem::path add_game(const std::string& library, std::string_view installdir = "Valheim") {
    folder_.write(library + "/steamapps/appmanifest_892970.acf", valheim_manifest(installdir));
    // Two bytes are enough; discovery only needs valheim.exe to be a regular file.
    folder_.write(library + "/steamapps/common/" + std::string(installdir) + "/valheim.exe", "MZ");
    return dir_ / library;
  }
  void write_library_list(const std::string& root, const std::string& members) {
    folder_.write(root + "/steamapps/libraryfolders.vdf", "\"libraryfolders\"\n{\n" + members + "}\n");
  }
  std::string canonical(const std::filesystem::path& library, std::string_view installdir = "Valheim") {
    // Canonicalized through the same file system discovery uses, so expectations match its output
    // exactly.
    return display_path(*files_.canonicalize(library / "steamapps" / "common" / installdir));
  }
  void set_steam_path(std::string text) {
    registry_.keys[{RegistryRoot::kCurrentUser, RegistryView::kDefault}].texts["SteamPath"] = std::move(text);
  }
  void use_program_files(const std::string& folder) {
    environment_.values["ProgramFiles(x86)"] = display_path(dir_ / folder);
  }

  Result<std::vector<std::filesystem::path>> find() {
    Result<std::vector<std::filesystem::path>> found =
        find_valheim_installs({registry_, environment_, files_, reader_, user_roots_});
    // Checked on every call, failures included.
    EXPECT_EQ(registry_.open_keys, 0);
    return found;
  }
  // The found folders as text, or the error.
  std::vector<std::string> found() {
    Result<std::vector<std::filesystem::path>> games = find();
    if (!games) return {"error: " + games.error().to_string()};
    std::vector<std::string> out;
    for (const std::filesystem::path& game : *games) out.push_back(display_path(game));
    return out;
  }

  // Declaration order matters: each reference below binds to a member of storage_, which is built
  // first, and reader_ wraps the storage's reader to record it.
  Storage storage_;
  const decltype(Storage::folder)& folder_ = storage_.folder;
  const std::filesystem::path& dir_ = folder_.path();
  FileSystem& files_ = storage_.file_system();
  FakeRegistry registry_;
  FakeEnvironment environment_;
  RecordingReader reader_{storage_.reader()};
  std::vector<std::filesystem::path> user_roots_;
};

using SteamDiscoveryTest = BasicSteamDiscoveryTest<InMemory>;

TEST(PathKey, FoldsAsciiCaseAndSlashesOnlyWherePathsFoldCase) {
  struct Case {
    const char* path;
    const char* folded;  // the key where paths fold case; elsewhere the key is the path's text
  };
  const Case cases[] = {
      {"c:/program files (x86)/steam", "c:\\program files (x86)\\steam"},
      {"C:\\Program Files (x86)\\Steam", "c:\\program files (x86)\\steam"},
      {"D:/Jeux/STEAM/", "d:\\jeux\\steam\\"},
      {" /a/./b/../C ", " \\a\\.\\b\\..\\c "},
      {"/home/\xC3\x89LODIE/\xC3\x89t\xC3\xA9", "\\home\\\xC3\x89lodie\\\xC3\x89t\xC3\xA9"},
      {"/home/deck/.local/share/Steam", "\\home\\deck\\.local\\share\\steam"},
  };
  for (const Case& c : cases) {
    const std::filesystem::path path = path_from_utf8(c.path);
    // Where paths fold case, the key lower-cases A-Z only; É and é in the fifth case stay as they
    // are, and "." and ".." are not resolved.
    EXPECT_EQ(path_key(path, true), c.folded) << c.path;
    EXPECT_EQ(path_key(path, false), display_path(path)) << c.path;
    // The one-argument form must follow the platform's own rule.
    EXPECT_EQ(path_key(path), path_key(path, paths_fold_ascii_case())) << c.path;
  }
}

TEST_F(SteamDiscoveryTest, NoSteamAtAllFindsNothing) {
  // No registry values, variables or user roots: there is no root, so nothing is read at all.
  EXPECT_EQ(found(), std::vector<std::string>{});
  EXPECT_EQ(reader_.opened, std::vector<std::string>{});
}

TEST_F(SteamDiscoveryTest, LibrariesComeAfterTheRootInKeyByteOrder) {
  const std::filesystem::path root = add_game("pf/Steam");
  const std::filesystem::path one = add_game("one", "Valheim Beta");
  const std::filesystem::path two = add_game("two");
  const std::filesystem::path ten = add_game("ten");
  // The root listed again is dropped as a repeat, and "10" sorts before "2" by bytes. Entries 3 to
  // 6 are passed over: a blank path, a member that is not an object, a key "Path" in the wrong
  // case, and a path holding a NUL. The result is root, one, ten, two.
  write_library_list("pf/Steam", "\"0\" { \"path\" " + vdf_quoted(root) + " }\n\"1\" { \"path\" " + vdf_quoted(one) +
                                     " }\n\"2\" { \"path\" " + vdf_quoted(two) + " }\n\"10\" { \"path\" " +
                                     vdf_quoted(ten) + " \"label\" \"\" }\n\"3\" { \"path\" \" \t\" }\n" +
                                     "\"4\" \"/elsewhere\"\n\"5\" { \"Path\" \"/elsewhere\" }\n" +
                                     // For the system the path would end at the NUL, in another folder.
                                     "\"6\" { \"path\" " + with_nul_inside(vdf_quoted(one)) + " }\n");
  use_program_files("pf");
  EXPECT_EQ(found(), (std::vector<std::string>{canonical(root), canonical(one, "Valheim Beta"), canonical(ten),
                                               canonical(two)}));
}

TEST_F(SteamDiscoveryTest, RealLibraryListIsFollowedInOrder) {
  // Only the root's list is read. Its four other libraries do not exist in memory, so their
  // manifests are opened, found absent and passed over; reader_.opened shows this order.
  folder_.write("Steam/steamapps/libraryfolders.vdf", read_steam_file("libraryfolders-new-windows.vdf"));
  const std::filesystem::path root = add_game("Steam");
  set_steam_path(display_path(root));
  const std::vector<std::string> libraries = {display_path(root), "C:\\Program Files (x86)\\Steam", "D:\\SteamLibrary",
                                              "E:\\SteamLibrary", "F:\\SteamLibrary"};
  std::vector<std::string> expected = {display_path(root / "steamapps" / "libraryfolders.vdf")};
  for (const std::string& library : libraries) {
    expected.push_back(display_path(path_from_utf8(library) / "steamapps" / "appmanifest_892970.acf"));
  }
  EXPECT_EQ(found(), std::vector<std::string>{canonical(root)});
  EXPECT_EQ(reader_.opened, expected);
}

TEST_F(SteamDiscoveryTest, RootsAreReadInOrderWithoutRepeats) {
  set_steam_path("C:/Games/Steam");
  registry_.keys[{RegistryRoot::kLocalMachine, RegistryView::k32Bit}].texts["InstallPath"] = "c:\\GAMES\\steam";
  registry_.keys[{RegistryRoot::kLocalMachine, RegistryView::k64Bit}].texts["InstallPath"] = "E:\\Steam64";
  registry_.keys[{RegistryRoot::kLocalMachine, RegistryView::kDefault}].texts["InstallPath"] = "X:\\Never";
  environment_.values["ProgramFiles(x86)"] = "C:\\games";
  environment_.values["ProgramFiles"] = "";
  // "absent" is not a folder, so it is dropped; dir_ is taken. The empty ProgramFiles gives the
  // relative root "Steam".
  user_roots_ = {dir_ / "absent", dir_};
  // Where paths fold case, the machine's two spellings and Program Files name one root; elsewhere three roots.
  const std::vector<std::filesystem::path> roots =
      paths_fold_ascii_case()
          ? std::vector<std::filesystem::path>{"C:/Games/Steam", "E:\\Steam64", "Steam", dir_}
          : std::vector<std::filesystem::path>{"C:/Games/Steam", "c:\\GAMES\\steam",
                                               "E:\\Steam64",    std::filesystem::path("C:\\games") / "Steam",
                                               "Steam",          dir_};
  std::vector<std::string> expected;
  for (const std::filesystem::path& root : roots) {
    expected.push_back(display_path(root / "steamapps" / "libraryfolders.vdf"));
  }
  for (const std::filesystem::path& root : roots) {
    expected.push_back(display_path(root / "steamapps" / "appmanifest_892970.acf"));
  }
  // Every root's library list is read before any manifest, since libraries are all gathered first.
  EXPECT_EQ(found(), std::vector<std::string>{});
  EXPECT_EQ(reader_.opened, expected);
}

TEST_F(SteamDiscoveryTest, BlankOrMissingRegistryValuesAreSkipped) {
  // A value of only white space, partly beyond ASCII, counts as blank. The HKLM value below has
  // the wrong name for that key, so it is never read.
  set_steam_path(" \t\xE3\x80\x80");
  registry_.keys[{RegistryRoot::kLocalMachine, RegistryView::k32Bit}].texts["SteamPath"] = "C:\\WrongValue";
  EXPECT_EQ(found(), std::vector<std::string>{});
  EXPECT_EQ(reader_.opened, std::vector<std::string>{});
}

TEST_F(SteamDiscoveryTest, OnlyWellFormedValheimManifestsCount) {
  struct Case {
    const char* name;
    std::string manifest;
    bool found;
  };
  const std::string valid = valheim_manifest("Valheim");
  auto replaced = [&](std::string_view from, std::string_view to) {
    std::string text = valid;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  const Case cases[] = {
      {"valid", valid, true},
      {"minimal", "AppState { appid 892970 installdir Valheim }", true},
      {"appid with a space", replaced("\"892970\"", "\"892970 \""), false},
      {"other app", replaced("\"892970\"", "\"1245620\""), false},
      {"no appid", replaced("\"appid\"", "\"AppID\""), false},
      {"back slash", replaced("\"Valheim\"", "\"..\\\\Valheim\""), false},
      {"slash", replaced("\"Valheim\"", "\"x/../Valheim\""), false},
      {"colon", replaced("\"Valheim\"", "\"C:Valheim\""), false},
      {"empty", replaced("\"Valheim\"", "\"\""), false},
      {"dot", replaced("\"Valheim\"", "\".\""), false},
      {"dot dot", replaced("\"Valheim\"", "\"..\""), false},
      // For the system the folder would end at the NUL: the file "decoy".
      {"NUL", replaced("\"Valheim\"", with_nul_inside("\"decoy\"")), false},
      {"installdir an object", replaced("\"Valheim\"", "{}"), false},
      {"AppState empty", "AppState {}", false},
      {"AppState a text", "AppState 892970", false},
      {"other top key", "appstate { appid 892970 installdir Valheim }", false},
  };
  for (const Case& c : cases) {
    // Each case gets its own folder, named by its index, and becomes the only root. The "decoy"
    // file exists so that the NUL case would find a regular file if the name were cut at the NUL.
    const MemoryFolder folder(storage_.files, MemoryFileSystem::root() / ("case " + std::to_string(&c - cases)));
    folder.write("Steam/steamapps/common/Valheim/valheim.exe", "MZ");
    folder.write("Steam/steamapps/common/decoy", "MZ");
    folder.write("Steam/steamapps/appmanifest_892970.acf", c.manifest);
    set_steam_path(display_path(folder.path() / "Steam"));
    Result<std::vector<std::filesystem::path>> games = find();
    ASSERT_TRUE(games.has_value()) << c.name << ": " << games.error().to_string();
    EXPECT_EQ(games->size(), c.found ? 1u : 0u) << c.name;
  }
}

TEST_F(SteamDiscoveryTest, GameFolderNeedsValheimExeAsARegularFile) {
  const std::filesystem::path root = add_game("Steam");
  // The root has no valheim.exe; the listed library has a folder by that name. Neither counts.
  storage_.files.erase(root / "steamapps/common/Valheim/valheim.exe");
  const std::filesystem::path other = add_game("other");
  storage_.files.erase(other / "steamapps/common/Valheim/valheim.exe");
  storage_.files.add_folder(other / "steamapps/common/Valheim/valheim.exe");
  write_library_list("Steam", "\"1\" { \"path\" " + vdf_quoted(other) + " }\n");
  set_steam_path(display_path(root));
  EXPECT_EQ(found(), std::vector<std::string>{});
}

// The library is reached through a symbolic link, then through a junction.
TEST_F(SteamDiscoveryTest, OneGameFolderReachedTwiceIsListedOnce) {
  const std::filesystem::path root = add_game("Steam");
  // The same link twice is one library after path_key. With the root, that makes two libraries
  // naming one game folder.
  write_library_list("Steam", "\"1\" { \"path\" " + vdf_quoted(dir_ / "link") + " }\n\"2\" { \"path\" " +
                                  vdf_quoted(dir_ / "link") + " }\n");
  set_steam_path(display_path(root));
  for (const MemoryFileSystem::LinkKind kind :
       {MemoryFileSystem::LinkKind::kSymbolic, MemoryFileSystem::LinkKind::kJunction}) {
    SCOPED_TRACE(kind == MemoryFileSystem::LinkKind::kJunction ? "junction" : "symbolic link");
    storage_.files.erase(dir_ / "link");
    storage_.files.add_link(dir_ / "link", root, kind);
    reader_.opened.clear();
    EXPECT_EQ(found(), std::vector<std::string>{canonical(root)});
    // The library list plus the root's and the link's manifests: three opens, with both manifests
    // leading to the one canonical folder.
    EXPECT_EQ(reader_.opened.size(), 3u);
  }
}

TEST_F(SteamDiscoveryTest, FailuresNameTheirPath) {
  const std::filesystem::path root = dir_ / "Steam";
  const std::string list = display_path(root / "steamapps" / "libraryfolders.vdf");
  const std::string manifest = display_path(root / "steamapps" / "appmanifest_892970.acf");
  struct Case {
    const char* file;
    std::string content;
    std::string error;
  };
  const Case cases[] = {
      {"libraryfolders.vdf", "\"libraryfolders\" { \"0\" { \"path\" \"C:\\\\",
       "parsing " + list + ": unterminated quoted string"},
      {"libraryfolders.vdf", "\"libraryfolders\" { \"\xE9\" {} }",
       "reading Steam library list at " + list + ": stream did not contain valid UTF-8"},
      {"appmanifest_892970.acf", "\"AppState\" { \"appid\" }",
       "parsing " + manifest + ": missing value for key 'appid'"},
      {"appmanifest_892970.acf", "\xFF",
       "reading Valheim manifest at " + manifest + ": stream did not contain valid UTF-8"},
  };
  add_game("Steam");
  set_steam_path(display_path(root));
  for (const Case& c : cases) {
    // Rewriting the game restores a manifest broken by an earlier case, and the list is removed,
    // so only this case's file is broken.
    add_game("Steam");
    storage_.files.erase(root / "steamapps" / "libraryfolders.vdf");
    folder_.write("Steam/steamapps/" + std::string(c.file), c.content);
    EXPECT_EQ(found(), std::vector<std::string>{"error: " + c.error}) << c.content;
  }
}

// Three libraries, each with the game: the root Steam, the library its list names, and a second root. A file that
// cannot be opened or read hides only what it would have named.
template <typename Storage>
class BasicUnreachableLibraryTest : public BasicSteamDiscoveryTest<Storage> {
 protected:
  // The second root is reached through ProgramFiles(x86), as "pf/Steam" below the test folder.
  BasicUnreachableLibraryTest() {
    root_ = this->add_game("Steam");
    library_ = this->add_game("Library", "Valheim Library");
    second_root_ = this->add_game("pf/Steam", "Valheim Second");
    this->write_library_list("Steam", "\"1\" { \"path\" " + vdf_quoted(library_) + " }\n");
    this->set_steam_path(display_path(root_));
    this->use_program_files("pf");
  }

  struct Place {
    const char* name;
    std::filesystem::path file;
    std::vector<std::string> found;  // what discovery finds when `file` cannot be had
  };
  // Each place hides only what its own file would name. Losing the root's list loses the listed
  // library, but not the root's own game.
  std::vector<Place> places() {
    const std::string root = this->canonical(root_);
    const std::string library = this->canonical(library_, "Valheim Library");
    const std::string second = this->canonical(second_root_, "Valheim Second");
    return {
        {"the root's library list", root_ / "steamapps" / "libraryfolders.vdf", {root, second}},
        {"the root's app manifest", root_ / "steamapps" / "appmanifest_892970.acf", {library, second}},
        {"the listed library's app manifest", library_ / "steamapps" / "appmanifest_892970.acf", {root, second}},
    };
  }

  std::filesystem::path root_;
  std::filesystem::path library_;
  std::filesystem::path second_root_;
};

using UnreachableLibraryTest = BasicUnreachableLibraryTest<InMemory>;
// Real named pipes and sparse files: the reader's own refusal of them is what is tested.
using UnreachableLibraryOnDiskTest = BasicUnreachableLibraryTest<OnDisk>;

TEST_F(UnreachableLibraryTest, NothingOutOfReachFindsAllThree) {
  EXPECT_EQ(found(), (std::vector<std::string>{canonical(root_), canonical(library_, "Valheim Library"),
                                               canonical(second_root_, "Valheim Second")}));
}

TEST_F(UnreachableLibraryTest, FileThatFailsToOpenOrReadIsPassedOver) {
  struct Case {
    const char* name;
    Error error;
    // Whether the failure comes when the file is read rather than when it is opened.
    bool at_read;
  };
  // The systems' own codes: Windows (device not ready, access denied, invalid name, I/O device error) and POSIX.
  const Case cases[] = {
      {"Windows: drive not ready", Error(OsError{21, "The device is not ready.", false}), false},
      {"Windows: access denied", Error(OsError{5, "Access is denied.", false}), false},
      {"Windows: invalid name",
       Error(OsError{123,
                     "The filename, directory name, or volume label syntax is "
                     "incorrect.",
                     false}),
       false},
      {"Windows: I/O device error",
       Error(OsError{1117,
                     "The request could not be performed because of an I/O "
                     "device error.",
                     false}),
       true},
      {"POSIX: no medium", Error(OsError{123, "No medium found", false}), false},
      {"POSIX: permission denied", Error(OsError{13, "Permission denied", false}), false},
      {"POSIX: name too long", Error(OsError{36, "File name too long", false}), false},
      {"POSIX: I/O error", Error(OsError{5, "Input/output error", false}), true},
      {"not a regular file", Error("not a regular file"), false},
      {"too large", Error("file larger than 16777216 bytes"), true},
  };
  for (const Place& place : places()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(place.name) + ", " + c.name);
      // Cleared each time, so only one file fails per case.
      reader_.failures.clear();
      reader_.failures.emplace(display_path(place.file), RecordingReader::Failure{c.error, c.at_read});
      EXPECT_EQ(found(), place.found);
    }
  }
}

TEST_F(UnreachableLibraryOnDiskTest, OddFileOnDiskIsPassedOver) {
  for (const Place& place : places()) {
    for (const OddFile kind : {OddFile::kNamedPipe, OddFile::kFolder, OddFile::kLarge}) {
      SCOPED_TRACE(std::string(place.name) + ", " + std::string(odd_file_name(kind)));
      // The file's content is kept and written back after each kind, so every case starts from the
      // full setup.
      const std::string content = folder_.read(place.file.lexically_relative(dir_));
      std::filesystem::remove(place.file);
      // Just over the limit: at it the file would be read and its zero bytes would fail to parse.
      if (Result<void> made = make_odd_file(kind, place.file, (16u << 20) + 1); made) {
        EXPECT_EQ(found(), place.found);
      } else {
        EXPECT_EQ(kind, OddFile::kNamedPipe) << made.error().to_string();
      }
      std::filesystem::remove(place.file);
      folder_.write(place.file.lexically_relative(dir_), content);
    }
  }
}

TEST_F(SteamDiscoveryTest, PathsInMessagesShowControlCharactersEscaped) {
  // Control characters in a path must appear escaped, as \x1B and \x7F, in the message.
  set_steam_path("C:\\St\x1B[2Jeam\x7F");
  const std::filesystem::path list = path_from_utf8("C:\\St\x1B[2Jeam\x7F") / "steamapps" / "libraryfolders.vdf";
  // The reader serves these bytes for the list, so it is read but is not UTF-8.
  reader_.served[display_path(list)] = "\"libraryfolders\" { \"\xE9\" {} }";
  const std::filesystem::path shown = path_from_utf8("C:\\St\\x1B[2Jeam\\x7F") / "steamapps" / "libraryfolders.vdf";
  EXPECT_EQ(found(), std::vector<std::string>{"error: reading Steam library list at " + display_path(shown) +
                                              ": stream did not contain valid UTF-8"});
}

TEST_F(SteamDiscoveryTest, CorruptLibraryListFailsEvenWhenAnotherLibraryHoldsTheGame) {
  set_steam_path(display_path(add_game("Steam")));
  write_library_list("pf/Steam", "\"0\" { \"path\" \"C:\\\\Steam\n");
  use_program_files("pf");
  // Unlike a file out of reach, a list that was read but does not parse ends discovery, even
  // though the registry's root holds the game.
  EXPECT_EQ(found(), std::vector<std::string>{"error: parsing " +
                                              display_path(dir_ / "pf" / "Steam" / "steamapps" / "libraryfolders.vdf") +
                                              ": unterminated quoted string"});
}

TEST_F(SteamDiscoveryTest, CanonicalizationFailureNamesTheFolder) {
  const std::filesystem::path root = add_game("Steam");
  set_steam_path(display_path(root));
  // Wraps the fixture's file system and fails every canonicalization, so only the last step of
  // discovery fails.
  FaultyFileSystem files(files_);
  files.fail_query(
      Query::kCanonicalize, [](const std::filesystem::path&, LinkMode) { return true; },
      Error(OsError{5, "Access is denied.", false}));
  Result<std::vector<std::filesystem::path>> games =
      find_valheim_installs({registry_, environment_, files, reader_, user_roots_});
  ASSERT_FALSE(games.has_value());
  EXPECT_EQ(games.error().to_string(), "canonicalizing Valheim install at " +
                                           display_path(root / "steamapps" / "common" / "Valheim") +
                                           ": Access is denied. (os error 5)");
}

TEST_F(SteamDiscoveryTest, RegistryFailuresEndDiscoveryWithEveryKeyClosed) {
  struct Case {
    RegistryRoot root;
    RegistryView view;
    bool open_fails;
    std::string error;
  };
  const Case cases[] = {
      {RegistryRoot::kCurrentUser, RegistryView::kDefault, true,
       "opening HKCU Steam registry key: Access is denied. (os error 5)"},
      {RegistryRoot::kLocalMachine, RegistryView::k32Bit, true,
       "opening HKLM Steam registry key: Access is denied. (os error 5)"},
      {RegistryRoot::kLocalMachine, RegistryView::k64Bit, true,
       "opening HKLM Steam registry key: Access is denied. (os error 5)"},
      {RegistryRoot::kCurrentUser, RegistryView::kDefault, false,
       "reading Steam registry value SteamPath: registry value has type 4"},
      {RegistryRoot::kLocalMachine, RegistryView::k64Bit, false,
       "reading Steam registry value InstallPath: registry value has type 4"},
  };
  // Each case makes one key fail after earlier keys were read, showing both that discovery stops
  // and that find() sees every key closed.
  for (const Case& c : cases) {
    registry_.keys.clear();
    set_steam_path("C:\\Steam");
    registry_.keys[{RegistryRoot::kLocalMachine, RegistryView::k32Bit}].texts["InstallPath"] = "D:\\Steam";
    // operator[] adds the failing key when absent and keeps the two set above.
    FakeRegistry::Key& key = registry_.keys[{c.root, c.view}];
    if (c.open_fails) {
      key.open_error = OsError{5, "Access is denied.", false};
    } else {
      // The value each key is asked for: SteamPath under HKCU, InstallPath under HKLM.
      key.numbers.insert(c.root == RegistryRoot::kCurrentUser ? "SteamPath" : "InstallPath");
    }
    EXPECT_EQ(found(), std::vector<std::string>{"error: " + c.error}) << c.error;
  }
}

}  // namespace
}  // namespace kvr
