/*
 * Tests sweep_cache on an in-memory file system. Each case rebuilds the cache folder, ages it by
 * moving that file system's clock with later_by, runs the sweep, and compares a listing of the
 * whole tree with what should remain. FaultyFileSystem wraps the same memory file system so that
 * chosen queries, creations or removals fail during the sweep only.
 */
#include "network/cache_sweep.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/random_source.h"
#include "platform/testing/faulty_file_system.h"
#include "platform/testing/memory_file_system.h"

namespace kvr {
namespace {

// later_by multiplies this by its hours: 25 h is 25 * 3,600,000,000,000 ns.
constexpr std::int64_t kHourNs = std::chrono::nanoseconds(std::chrono::hours(1)).count();
// Gives kDigest + ".zip" the shape of a verified archive's name, which the sweep must never
// remove.
const std::string kDigest(64, 'a');

// Every path below `root` ("/" separators), with the content of each file and "<folder>" for a folder.
std::map<std::string, std::string> listing(MemoryFileSystem& files, const std::filesystem::path& root) {
  // Keys are paths relative to root with "/" separators, so expected maps can be written as plain
  // strings, and the map keeps them sorted.
  std::map<std::string, std::string> found;
  std::vector<std::filesystem::path> pending{root};
  while (!pending.empty()) {
    const std::filesystem::path folder = std::move(pending.back());
    pending.pop_back();
    Result<std::vector<FolderEntry>> entries = files.list_folder(folder);
    // A folder that cannot be listed fails the test but does not end the walk, so the rest of the
    // tree is still compared.
    if (!entries) {
      ADD_FAILURE() << entries.error().to_string();
      continue;
    }
    for (const FolderEntry& entry : *entries) {
      const std::filesystem::path path = folder / entry.name;
      const std::string relative = path.lexically_relative(root).generic_string();
      if (entry.kind == FileKind::kDirectory) {
        found[relative] = "<folder>";
        pending.push_back(path);
      } else {
        found[relative] = files.content(path).value_or("");
      }
    }
  }
  return found;
}

class CacheSweepTest : public testing::Test {
 protected:
  // Moves the file system's clock `hours` after what it says of the cache folder, which the test has just filled:
  // everything in it is then that old.
  void later_by(int hours) {
    // The cache folder must exist here, since the attributes are dereferenced unchecked.
    const std::int64_t made = files_.attributes(cache_, LinkMode::kNoFollow)->last_write_ns;
    // The 24-hour limit lies between the 23 h and 25 h cases, which keeps them clear of the exact
    // boundary.
    files_.set_clock(made + hours * kHourNs);
  }
  std::map<std::string, std::string> listing(const std::filesystem::path& root) { return kvr::listing(files_, root); }

  MemoryFileSystem files_;
  std::unique_ptr<RandomSource> random_ = make_random_source();
  // The cache folder sits inside temp_, so a test can also check what lies beside the cache
  // folder.
  MemoryFolder temp_{files_, MemoryFileSystem::root() / "temp"};
  const std::filesystem::path cache_ = temp_.path() / "cache";
};

TEST_F(CacheSweepTest, RemovesOnlyWhatKilledRunsLeftADayAgo) {
  struct Case {
    const char* name;
    std::function<void(const MemoryFolder&)> leave;
    int hours;
    bool removed;
  };
  const Case cases[] = {
      {"staging folder of 25 h, with its files",
       [](const MemoryFolder& t) {
         t.write("cache/kvr-stage-Ab12Cd/0", "staged");
         t.write("cache/kvr-stage-Ab12Cd/1", "staged too");
       },
       25, true},
      {"staging folder of 23 h", [](const MemoryFolder& t) { t.write("cache/kvr-stage-Ab12Cd/0", "staged"); }, 23,
       false},
      {"empty staging folder of 25 h",
       [](const MemoryFolder& t) { t.files().add_folder(t.path() / "cache/kvr-stage-Ab12Cd"); }, 25, true},
      {"download of 25 h", [](const MemoryFolder& t) { t.write("cache/archives/.tmpABC", "half"); }, 25, true},
      {"download of 23 h", [](const MemoryFolder& t) { t.write("cache/archives/.tmpABC", "half"); }, 23, false},
      {"verified archive of 25 h", [](const MemoryFolder& t) { t.write("cache/archives/" + kDigest + ".zip", "PK"); },
       25, false},
      // The tool never makes a file of that name: it is someone else's.
      {"file named like a staging folder, 25 h", [](const MemoryFolder& t) { t.write("cache/kvr-stage-x", "mine"); },
       25, false},
      {"folder named like a download, 25 h",
       [](const MemoryFolder& t) { t.write("cache/archives/.tmpDIR/inside", "mine"); }, 25, false},
      {"other file of 25 h", [](const MemoryFolder& t) { t.write("cache/notes.txt", "mine"); }, 25, false},
  };
  for (const Case& c : cases) {
    // Each case starts from an empty cache that still holds the archives folder, so nothing from
    // an earlier case carries over.
    files_.erase(cache_);
    files_.add_folder(cache_ / "archives");
    c.leave(temp_);
    // Taken before the clock moves and before the sweep: a kept leftover must come through with
    // its content, and the clock probe must leave no trace.
    std::map<std::string, std::string> expected = listing(cache_);
    if (c.removed) {
      // The prefix test at position 0 drops the staging folder and every file under it. Erasing
      // the download's name is a no-op when the case wrote none.
      std::erase_if(expected, [](const auto& entry) { return entry.first.find("kvr-stage-Ab12Cd") == 0; });
      expected.erase("archives/.tmpABC");
    }
    later_by(c.hours);
    sweep_cache(files_, *random_, cache_);
    EXPECT_EQ(listing(cache_), expected) << c.name;
  }
}

TEST_F(CacheSweepTest, MissingCacheOrArchivesFolderIsNothingToDo) {
  files_.add_folder(cache_);
  later_by(48);
  sweep_cache(files_, *random_, cache_);
  // The clock probe cannot be made in a folder that does not exist, so this call changes nothing.
  sweep_cache(files_, *random_, temp_.path() / "absent");
  EXPECT_EQ(listing(temp_.path()), (std::map<std::string, std::string>{{"cache", "<folder>"}}));
  // Only the clock's probe came and went.
  const std::vector<std::string> changes = files_.changes();
  // One change for the probe's creation and one for its removal, both in the existing cache
  // folder.
  ASSERT_EQ(changes.size(), 2u);
  for (const std::string& change : changes) EXPECT_NE(change.find(kClockProbePrefix), std::string::npos) << change;
}

// The age is read on the file system's clock, whatever the clock of the run: one a day ahead takes no live run's
// folder or download, one a day behind still clears what a killed run left. A probe left by a killed run goes too.
TEST_F(CacheSweepTest, RunClockPlaysNoPart) {
  for (const int leftover_hours : {25, 1}) {
    SCOPED_TRACE(std::to_string(leftover_hours) + " h");
    files_.erase(cache_);
    temp_.write("cache/kvr-stage-Ab12Cd/0", "staged");
    temp_.write("cache/archives/.tmpABCDEF", "half");
    // A probe that an earlier run left behind. It goes like the other leftovers once it is old
    // enough.
    temp_.write("cache/.kvr-clock-Ab12Cd", "");
    later_by(leftover_hours);
    sweep_cache(files_, *random_, cache_);
    const std::map<std::string, std::string> left = listing(cache_);
    const bool removed = leftover_hours > 24;
    EXPECT_EQ(left.contains("kvr-stage-Ab12Cd"), !removed);
    EXPECT_EQ(left.contains("archives/.tmpABCDEF"), !removed);
    EXPECT_EQ(left.contains(".kvr-clock-Ab12Cd"), !removed);
    // Five entries: the staging folder, its file, the archives folder, the download and the old
    // probe.
    EXPECT_EQ(left.size(), removed ? 1u : 5u);  // the archives folder stays
  }
}

// Makes `path` unreadable in `files`: it can be neither described nor listed.
void make_unreadable(FaultyFileSystem& files, const std::filesystem::path& path) {
  const Error denied(OsError{13, "Permission denied", false});
  // The failed attributes read makes left_long_ago answer false; the failed listing stops a folder
  // from being walked.
  files.fail_query(Query::kAttributes, path, denied);
  files.fail_query(Query::kVisitFolder, path, denied);
}

TEST_F(CacheSweepTest, WhatCannotBeReadOrRemovedStaysAndTheRestGoes) {
  struct Case {
    const char* name;
    std::function<void(FaultyFileSystem&)> fault;
    std::vector<std::string> kept;
  };
  // Cases that fail the staging folder's attributes or one staged file's attributes both keep the
  // whole folder, because the age check returns before any removal. The cache folder and the
  // archives folder are listed separately, so a fault in one listing leaves the other's leftovers
  // to go.
  const Case cases[] = {
      {"staging folder not listed",
       [this](FaultyFileSystem& f) { make_unreadable(f, cache_ / "kvr-stage-AAAAAA"); },
       {"kvr-stage-AAAAAA", "kvr-stage-AAAAAA/0", "kvr-stage-AAAAAA/1"}},
      {"staged file whose age is unknown",
       [this](FaultyFileSystem& f) { make_unreadable(f, cache_ / "kvr-stage-AAAAAA" / "1"); },
       {"kvr-stage-AAAAAA", "kvr-stage-AAAAAA/0", "kvr-stage-AAAAAA/1"}},
      // The first removal is the clock probe's.
      {"staged file not removed",
       [](FaultyFileSystem& f) { f.fail(FaultPoint::kRemoveFile, 2); },
       {"kvr-stage-AAAAAA", "kvr-stage-AAAAAA/0"}},
      {"cache folder not listed",
       [this](FaultyFileSystem& f) { make_unreadable(f, cache_); },
       {"kvr-stage-AAAAAA", "kvr-stage-AAAAAA/0", "kvr-stage-AAAAAA/1"}},
      {"archives folder not listed",
       [this](FaultyFileSystem& f) { make_unreadable(f, cache_ / "archives"); },
       {"archives/.tmpAAAAAA"}},
      {"clock not read",
       [](FaultyFileSystem& f) { f.fail(FaultPoint::kCreateFile); },
       {"archives/.tmpAAAAAA", "kvr-stage-AAAAAA", "kvr-stage-AAAAAA/0", "kvr-stage-AAAAAA/1"}},
  };
  for (const Case& c : cases) {
    files_.erase(cache_);
    temp_.write("cache/kvr-stage-AAAAAA/0", "staged");
    temp_.write("cache/kvr-stage-AAAAAA/1", "staged");
    temp_.write("cache/archives/.tmpAAAAAA", "half");
    // Built fresh in each case, so that faults do not carry over from one case to the next.
    FaultyFileSystem faulty(files_);
    c.fault(faulty);
    // Reads files_, not faulty, so an unreadable cache folder does not stop the clock from being
    // set.
    later_by(25);
    sweep_cache(faulty, *random_, cache_);

    std::vector<std::string> left;
    for (const auto& [name, content] : listing(cache_)) {
      // The archives folder is never removed, so leaving it out keeps each kept list short.
      if (name != "archives") left.push_back(name);
    }
    // The listing is a sorted map, so each kept list is written in sorted order.
    EXPECT_EQ(left, c.kept) << c.name;
  }
}

}  // namespace
}  // namespace kvr
