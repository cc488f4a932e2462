/*
 * Tests State reading and writing against an in-memory file system: the golden file round trip,
 * empty and missing states, each parsing or checking fault, and state_from_manifest. Named pipes
 * and oversized files are made on the real disk, because there the platform reader's own checks
 * are what refuse them.
 */
#include "engine/state.h"

#include <gtest/gtest.h>

#include "engine/tool_folder.h"
#include "manifest/manifest_test_fixture.h"
#include "platform/temporary_file.h"
#include "platform/testing/faulty_file_system.h"
#include "platform/testing/memory_file_system.h"
#include "platform/testing/odd_files.h"
#include "platform/testing/temp_folder.h"
#include "platform/text.h"

namespace kvr {
namespace {

// The file is read in binary, so its bytes, line endings included, are compared exactly with
// state_to_json's output.
std::string golden_state_json() {
  std::ifstream in(std::filesystem::path(KVR_ENGINE_TESTDATA) / "state.json", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The five names mix letter case, and one holds non-ASCII bytes and a space. The map sorts them by
// byte, so "BepInEx/..." comes before "bepinex/...", which comes before "winhttp.dll". The
// mixed-case revision is kept as it is, because the revision is never checked.
State golden_state() {
  State state;
  state.revision = "0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789abcdef";
  state.files = {
      {"winhttp.dll", std::string(64, '2')},
      {"bepinex/config/extra.cfg", std::string(64, '7')},
      {"BepInEx/plugins/ModA/ModA.dll", std::string(64, '6')},
      {"BepInEx/plugins/Caf\xC3\xA9/Mod A.dll", "abcdefabcdefabcdefabcdefabcdefabcdefabcdefabcdefabcdefabcdefabcd"},
      {"BepInEx/core/BepInEx.Preloader.dll", std::string(64, '3')},
  };
  return state;
}

// Reduces the result to one string: "no error" for any success, whether or not a state was found.
std::string read_error_in(FileQueries& files, FileReader& reader, const std::filesystem::path& game) {
  Result<std::optional<State>> state = read_state(files, reader, game);
  return state ? "no error" : state.error().to_string();
}

class StateTest : public testing::Test {
 protected:
  std::filesystem::path tool_file(std::string_view name) const {
    return game_.path() / kToolFolderName / std::filesystem::path(name);
  }
  // The MemoryFileSystem serves as both the FileQueries and the FileReader.
  Result<std::optional<State>> read() { return read_state(files_, files_, game_.path()); }
  std::string read_error() { return read_error_in(files_, files_, game_.path()); }

  MemoryFileSystem files_;
  MemoryFolder game_{files_, MemoryFileSystem::root() / "game"};
  std::unique_ptr<RandomSource> random_ = make_random_source();
};

TEST_F(StateTest, WritesTheGoldenBytesAndReadsThemBack) {
  const std::string json = state_to_json(golden_state());
  EXPECT_EQ(json, golden_state_json());
  // The golden bytes are written through the same durable write the tool uses, and must read back
  // identical.
  ASSERT_TRUE(write_file_durably(files_, *random_, tool_file(kStateFileName), json).has_value());
  EXPECT_EQ(game_.read(std::filesystem::path(kToolFolderName) / kStateFileName), golden_state_json());

  Result<std::optional<State>> state = read();
  ASSERT_TRUE(state.has_value()) << state.error().to_string();
  ASSERT_TRUE(state->has_value());
  EXPECT_EQ((*state)->revision, golden_state().revision);
  EXPECT_EQ((*state)->files, golden_state().files);
  // Only the state file is left: the temporary file was renamed into place.
  EXPECT_EQ(files_.list_folder(game_.path() / kToolFolderName)->size(), 1u);
}

TEST_F(StateTest, EmptyFilesAreWrittenAsEmptyObject) {
  State state;
  state.revision = "r";
  EXPECT_EQ(state_to_json(state), "{\n  \"schema_version\": 1,\n  \"revision\": \"r\",\n  \"files\": {}\n}");
}

TEST_F(StateTest, MissingStateIsNoStateAndALeftOverTemporaryFileIsIgnored) {
  Result<std::optional<State>> none = read();
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  // Reading a missing state leaves no change in the in-memory file system.
  EXPECT_TRUE(files_.changes().empty());

  // A truncated temporary file beside state.json is never read: only the state file's name is
  // opened.
  game_.write(std::filesystem::path(kToolFolderName) / ".tmpAb12Cd", "{\"schema_version\": 1, \"rev");
  game_.write(std::filesystem::path(kToolFolderName) / kStateFileName, golden_state_json());
  Result<std::optional<State>> state = read();
  ASSERT_TRUE(state.has_value() && state->has_value());
  EXPECT_EQ((*state)->files.size(), 5u);
}

// with_files builds a files object of `count` entries named "BepInEx/plugins/m<i>.dll", all with
// the same valid digest, to test the 5,000 limit from both sides.
TEST_F(StateTest, ReportsEachReadingFault) {
  const std::string digest(64, 'a');
  auto with_files = [&](size_t count) {
    std::string json = R"({"schema_version":1,"revision":"r","files":{)";
    for (size_t i = 0; i < count; ++i) {
      json += (i ? "," : "") + std::string("\"BepInEx/plugins/m") + std::to_string(i) + ".dll\":\"" + digest + "\"";
    }
    return json + "}}";
  };
  struct Case {
    std::string content;
    std::string expected;
  };
  // An upper-case digest is accepted, and validate_state does not lower it. Digests of 63
  // characters, or with a 'g', fail. The value 4294967296 is one more than the largest 32-bit
  // unsigned number. A case with an empty expectation only needs the reading error's prefix.
  const Case cases[] = {
      {R"({"schema_version":1,"revision":"r","files":{}})", "no error"},
      {R"({"schema_version":1,"revision":"r","files":{},"note":[1,{"x":null}]})", "no error"},
      {"[1, \"r\", {\"winhttp.dll\": \"" + std::string(64, 'A') + "\"}]\r\n \t", "no error"},
      {with_files(5000), "no error"},
      {with_files(5001), "Etat local invalide"},
      {R"({"schema_version":2,"revision":"r","files":{}})", "Etat local invalide"},
      {R"({"schema_version":1,"revision":"r","files":{"valheim.exe":")" + digest + "\"}}",
       "Destination hors des mods : valheim.exe"},
      {R"({"schema_version":1,"revision":"r","files":{"winhttp.dll":")" + digest.substr(1) + "\"}}", "SHA256 invalide"},
      {R"({"schema_version":1,"revision":"r","files":{"winhttp.dll":")" + digest.substr(1) + "g\"}}",
       "SHA256 invalide"},
      {R"({"schema_version":1,"revision":"r"})", "Etat local KVR illisible: missing field `files`"},
      {R"({"schema_version":1,"revision":"r","files":{},"revision":"s"})",
       "Etat local KVR illisible: duplicate field `revision`"},
      {R"({"schema_version":1,"revision":"r","files":{}} {})",
       "Etat local KVR illisible: trailing characters at line 1 column 48"},
      {R"({"schema_version":-1,"revision":"r","files":{}})", ""},
      {R"({"schema_version":4294967296,"revision":"r","files":{}})", ""},
      {"\xEF\xBB\xBF{}", ""},
      {"{\"schema_version\":1,\"revision\":\"\xFF\",\"files\":{}}", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    // Each case overwrites the same state file, so no case depends on another.
    game_.write(std::filesystem::path(kToolFolderName) / kStateFileName, c.content);
    const std::string error = read_error();
    // The JSON reader's own description varies with the input, so only the prefix is compared.
    if (c.expected.empty()) {
      EXPECT_TRUE(error.starts_with("Etat local KVR illisible: ")) << c.content << " -> " << error;
    } else {
      EXPECT_EQ(error, c.expected) << c.content.substr(0, 200);
    }
  }
}

// A folder at the state file's name is a reading error carrying the system's cause, not a missing
// state.
TEST_F(StateTest, AFolderNamedStateJsonIsAReadError) {
  files_.add_folder(tool_file(kStateFileName));
  const std::string error = read_error();
  EXPECT_TRUE(error.starts_with("Lecture de l'etat local KVR: ")) << error;
  EXPECT_TRUE(error.ends_with(")")) << error;
}

// A named pipe would keep the run waiting for a writer, with the install lock held; a huge file would exhaust the
// memory. Both are refused at once, with the cause beneath the reading step's message.
TEST_F(StateTest, OnlyARegularFileWithinTheLimitIsRead) {
  struct Case {
    OddFile kind;
    std::uint64_t size;
    std::string expected;
  };
  // 67108864 is kMaxToolFileBytes, 64 << 20. One byte over the limit and 3 << 30 bytes are both
  // refused by size alone.
  const Case cases[] = {
      {OddFile::kNamedPipe, 0, "Lecture de l'etat local KVR: not a regular file"},
      {OddFile::kLarge, kMaxToolFileBytes + 1, "Lecture de l'etat local KVR: file larger than 67108864 bytes"},
      {OddFile::kLarge, std::uint64_t{3} << 30, "Lecture de l'etat local KVR: file larger than 67108864 bytes"},
      // At the limit the bytes reach the JSON reader, which finds no JSON in them.
      {OddFile::kLarge, kMaxToolFileBytes, "Etat local KVR illisible"},
  };
  // A real named pipe and sparse files on the real disk: the reader's own checks are what is tested.
  TempFolder game;
  const std::filesystem::path state_file = game.path() / kToolFolderName / kStateFileName;
  std::unique_ptr<FileSystem> files = make_file_system();
  std::unique_ptr<FileReader> reader = make_file_reader();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(odd_file_name(c.kind)) + " of " + std::to_string(c.size) + " bytes");
    // The previous case's file, pipe or sparse file is removed before the next is made.
    std::filesystem::remove_all(state_file);
    // Only a named pipe that cannot be made skips its case; a large file that cannot be made fails
    // the test.
    if (Result<void> made = make_odd_file(c.kind, state_file, c.size); !made) {
      EXPECT_EQ(c.kind, OddFile::kNamedPipe) << made.error().to_string();
      continue;
    }
    const std::string error = read_error_in(*files, *reader, game.path());
    // Only the expected length is compared, so the last case accepts any description after "Etat
    // local KVR illisible".
    EXPECT_EQ(error.substr(0, c.expected.size()), c.expected) << error;
  }
}

TEST(StateFromManifest, RecordsReplaceFilesWithLowerCaseDigests) {
  Manifest manifest = valid_manifest();
  // Package 1's first file gets a mixed-case digest, which the state must record in lower case.
  manifest.packages[1].files[0].sha256 = std::string(32, 'A') + std::string(32, 'b');
  const State state = state_from_manifest(manifest);
  EXPECT_EQ(state.revision, manifest.revision);
  const std::map<std::string, std::string> expected = {
      {"BepInEx/core/BepInEx.Preloader.dll", std::string(64, '3')},
      {"BepInEx/plugins/ModA/ModA.dll", std::string(32, 'a') + std::string(32, 'b')},
      {"winhttp.dll", std::string(64, '2')},
  };
  EXPECT_EQ(state.files, expected);  // the seed file BepInEx/config/BepInEx.cfg is not recorded

  // Changing only the digest's letter case must give the same JSON bytes.
  manifest.packages[1].files[0].sha256 = std::string(32, 'a') + std::string(32, 'B');
  EXPECT_EQ(state_to_json(state_from_manifest(manifest)), state_to_json(state));
  EXPECT_TRUE(validate_state(state).has_value());
}

}  // namespace
}  // namespace kvr
