/*
 * Tests place_copy. On a real disk, a destination hard-linked to another file must be replaced by
 * a new file rather than written through. On a memory file system with injected faults, every
 * failure or digest mismatch must leave the destination's bytes intact and no new file in its
 * folder.
 */
#include "engine/place_file.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/ascii.h"
#include "engine/engine_test_support.h"
#include "platform/testing/faulty_file_system.h"

namespace kvr {
namespace {

// The names in `folder`: nothing but the destination once a placing is over.
std::vector<std::string> names_in(FileQueries& files, const std::filesystem::path& folder) {
  // A failed listing is reported as a test failure and gives an empty list.
  std::vector<std::string> found;
  Result<std::vector<FolderEntry>> entries = files.list_folder(folder);
  EXPECT_TRUE(entries.has_value()) << entries.error().to_string();
  if (entries) {
    for (const FolderEntry& entry : *entries) found.push_back(entry.name.string());
  }
  return found;
}

class PlaceCopyTest : public testing::Test {
 protected:
  Result<bool> place(FileSystem& files, const std::filesystem::path& source, std::string_view expected) {
    return place_copy(files, memory_.files, *memory_.random, source, destination_, expected);
  }
  std::vector<std::string> names() { return names_in(memory_.files, destination_.parent_path()); }

  MemoryServices memory_;
  MemoryFolder dir_{memory_.files, MemoryFileSystem::root() / "dir"};
  // Both files are written at construction, so the destination's folder starts holding only
  // Mod.dll, which names() checks after each case.
  const std::filesystem::path destination_ = dir_.write("game/BepInEx/plugins/Mod.dll", "old bytes");
  const std::filesystem::path source_ = dir_.write("staging/0", "new bytes");
};

// On the real disk: a hard link is the system's, and so is the proof that the two names are two files now.
TEST_F(PlaceCopyTest, PutsTheCheckedCopyInPlaceOfAHardLinkWithoutWritingThroughIt) {
  TempFolder dir;
  RealServices real;
  const std::filesystem::path destination = dir.write("game/BepInEx/plugins/Mod.dll", "old bytes");
  const std::filesystem::path source = dir.write("staging/0", "new bytes");
  const std::filesystem::path outside = dir.write("outside/Mod.dll", "the other link's bytes");
  // The destination is recreated as a hard link to the outside file, so writing into it would
  // change the outside file's bytes too.
  std::filesystem::remove(destination);
  std::error_code error;
  std::filesystem::create_hard_link(outside, destination, error);
  if (error) GTEST_SKIP() << "this system cannot create hard links: " << error.message();

  Result<bool> placed =
      place_copy(*real.files, *real.reader, *real.random, source, destination, ascii_upper(sha256_text("new bytes")));
  ASSERT_TRUE(placed.has_value()) << placed.error().to_string();
  EXPECT_TRUE(*placed);
  EXPECT_EQ(dir.read("game/BepInEx/plugins/Mod.dll"), "new bytes");
  EXPECT_EQ(dir.read("outside/Mod.dll"), "the other link's bytes");
  // equivalent is false only when the rename put a distinct file at the destination's name.
  EXPECT_FALSE(std::filesystem::equivalent(outside, destination));
  EXPECT_EQ(names_in(*real.files, destination.parent_path()), std::vector<std::string>{"Mod.dll"});
  // The source is copied, not moved.
  EXPECT_EQ(dir.read("staging/0"), "new bytes");
}

TEST_F(PlaceCopyTest, AnythingButSuccessLeavesTheDestinationAndNoNewFile) {
  struct Case {
    std::string name;
    std::optional<FaultPoint> fault;
    std::string expected_content;  // of the source, whose digest the copy must have
    std::string outcome;
  };
  // Expecting "other bytes" makes the digests differ, which gives false rather than an error; each
  // fault gives that fault's error text.
  const std::vector<Case> cases = {
      {"copy differs from the digest", std::nullopt, "other bytes", "false"},
      {"copy fails", FaultPoint::kCopy, "new bytes", "No space left on device (os error 28)"},
      {"flush fails", FaultPoint::kFlush, "new bytes", "No space left on device (os error 28)"},
      {"rename fails", FaultPoint::kRename, "new bytes", "No space left on device (os error 28)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case wraps the shared memory file system anew, with at most its own fault set.
    FaultyFileSystem faulty(memory_.files);
    if (c.fault) faulty.fail(*c.fault);
    Result<bool> placed = place(faulty, source_, sha256_text(c.expected_content));
    EXPECT_EQ(placed ? (*placed ? "true" : "false") : placed.error().to_string(), c.outcome);
    EXPECT_EQ(dir_.read("game/BepInEx/plugins/Mod.dll"), "old bytes");
    EXPECT_EQ(names(), std::vector<std::string>{"Mod.dll"});
  }
  // A missing source fails at the copy with a not-found error, again leaving no new file.
  Result<bool> missing = place(memory_.files, dir_.path() / "staging" / "absent", sha256_text("new bytes"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().is_not_found()) << missing.error().to_string();
  EXPECT_EQ(names(), std::vector<std::string>{"Mod.dll"});
}

}  // namespace
}  // namespace kvr
