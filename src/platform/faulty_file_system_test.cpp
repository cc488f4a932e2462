/*
 * Checks the power-cut model of the faulty file system on a small real disk in a temporary folder.
 * Each case acts through the faulty layer, calls lose_unflushed_data, and compares a listing of
 * the folder with the starting one plus the case's differences. A change to a name, whether new,
 * removed or renamed, lasts only once the folder holding the name is flushed; a file's bytes last
 * only once the file is flushed.
 */
#include "platform/testing/faulty_file_system.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/testing/temp_folder.h"

namespace kvr {
namespace {

// Every folder (its relative path and a final "/", mapped to "") and every file (mapped to its content) below `root`.
using Listing = std::map<std::string, std::string>;

Listing listing(const std::filesystem::path& root) {
  Listing entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    // generic_string gives "/" separators on every system, so keys match the cases; the trailing
    // "/" keeps an empty folder apart from an empty file.
    const std::string relative = entry.path().lexically_relative(root).generic_string();
    if (entry.is_directory()) {
      entries[relative + "/"] = "";
      continue;
    }
    std::ifstream in(entry.path(), std::ios::binary);
    entries[relative] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return entries;
}

// A small disk reached through the faulty file system: a/old, a/other and an empty folder b, all durable.
struct Disk {
  TempFolder root;
  std::unique_ptr<FileSystem> real = make_file_system();
  FaultyFileSystem faulty{*real};

  Disk() {
    faulty.track_power_cuts();
    // The starting files go through TempFolder rather than faulty, so no cut can take them back.
    root.write("a/old", "old bytes");
    root.write("a/other", "other bytes");
    std::filesystem::create_directories(root.path() / "b");
  }
  std::filesystem::path at(const std::string& relative) const { return root.path() / relative; }

  static void must(const Result<void>& done) {
    // Non-fatal: the case goes on, so the listing still shows what the cut left.
    if (!done) ADD_FAILURE() << done.error().to_string();
  }
  // A new file written through the faulty file system; its content flushed or not.
  void write_new(const std::string& relative, const std::string& bytes, bool flush_content) {
    // The file object is dropped when write_new returns, so the file is closed before any cut.
    Result<std::unique_ptr<WritableFile>> file = faulty.create_new_file(at(relative), FileUse::kTemporary);
    ASSERT_TRUE(file.has_value() && *file) << relative;
    must((*file)->write(bytes));
    if (flush_content) must((*file)->flush());
  }
  void flush_folder(const std::string& relative) { must(faulty.flush_folder(at(relative))); }
  static void copy(Disk& d, const std::string& from, const std::string& to) {
    Result<bool> copied = d.faulty.copy_to_new_file(d.at(from), d.at(to));
    ASSERT_TRUE(copied.has_value() && *copied) << to;
  }
};

// What a power cut leaves of each kind of change, depending on which flushes came before it. Each case lists how the
// disk then differs from where it started (a missing value: the entry is gone).
TEST(FaultyFileSystemTest, PowerCutTakesBackWhatNoFlushMadeDurable) {
  using Differences = std::map<std::string, std::optional<std::string>>;
  struct Case {
    std::string name;
    std::function<void(Disk&)> act;
    Differences after_cut;
  };
  const std::vector<Case> cases = {
      {"new file, nothing flushed", [](Disk& d) { d.write_new("a/new", "new bytes", false); }, {}},
      {"new file, its content flushed but not its folder",
       [](Disk& d) { d.write_new("a/new", "new bytes", true); },
       {}},
      {"new file, its folder flushed",
       [](Disk& d) {
         d.write_new("a/new", "new bytes", true);
         // Content and folder flushed: the new file survives whole.
         d.flush_folder("a");
       },
       {{"a/new", "new bytes"}}},
      {"new file, its folder flushed but not its content",
       [](Disk& d) {
         d.write_new("a/new", "new bytes", false);
         // The name survives the cut but its unflushed bytes do not, leaving an empty file.
         d.flush_folder("a");
       },
       {{"a/new", ""}}},
      {"new file, other folders flushed",
       [](Disk& d) {
         d.write_new("a/new", "new bytes", true);
         d.flush_folder("b");
         // Flushing b, or the top folder named by the empty path, does not make a's entry durable.
         d.flush_folder("");
       },
       {}},
      {"new file, its folder written back by the system",
       [](Disk& d) {
         d.write_new("a/new", "new bytes", true);
         // The system writing a folder back on its own counts as a flush of it.
         d.faulty.write_back_folder(d.at("a"));
       },
       {{"a/new", "new bytes"}}},
      {"rename over a file, folder not flushed",
       [](Disk& d) {
         d.write_new("a/new", "new bytes", true);
         d.flush_folder("a");
         // The rename after a's last flush is undone: both names keep their bytes.
         Disk::must(d.faulty.rename_replacing(d.at("a/new"), d.at("a/old")));
       },
       {{"a/new", "new bytes"}}},
      {"rename over a file, folder flushed",
       [](Disk& d) {
         d.write_new("a/new", "new bytes", true);
         Disk::must(d.faulty.rename_replacing(d.at("a/new"), d.at("a/old")));
         // a/old now holds the new bytes; a/new, never durable, is gone.
         d.flush_folder("a");
       },
       {{"a/old", "new bytes"}}},
      {"temporary file renamed into place, folder not flushed",
       [](Disk& d) {
         d.write_new("a/.tmp", "new bytes", true);
         // Write-then-rename is not durable until the folder is flushed: the disk is left as it
         // began.
         Disk::must(d.faulty.rename_replacing(d.at("a/.tmp"), d.at("a/old")));
       },
       {}},
      {"file removed, folder not flushed", [](Disk& d) { Disk::must(d.faulty.remove_file(d.at("a/old"))); }, {}},
      {"file removed, folder flushed",
       [](Disk& d) {
         Disk::must(d.faulty.remove_file(d.at("a/old")));
         d.flush_folder("a");
       },
       {{"a/old", std::nullopt}}},
      {"file with unflushed content removed, folder not flushed",
       [](Disk& d) {
         d.write_new("a/new", "new bytes", false);
         d.flush_folder("a");
         // The removal is undone; the name returns without its bytes.
         Disk::must(d.faulty.remove_file(d.at("a/new")));
       },
       {{"a/new", ""}}},
      {"copy to a new name, content flushed but not the folder",
       [](Disk& d) {
         Disk::copy(d, "a/other", "b/copy");
         // flush_file makes the copy's bytes durable, yet its name in b is not, so the copy
         // disappears.
         Disk::must(d.faulty.flush_file(d.at("b/copy")));
       },
       {}},
      {"copy to a new name, folder flushed but not the content",
       [](Disk& d) {
         Disk::copy(d, "a/other", "b/copy");
         // The reverse: the name lasts and the bytes do not.
         d.flush_folder("b");
       },
       {{"b/copy", ""}}},
      {"copy to a new name, content and folder flushed",
       [](Disk& d) {
         Disk::copy(d, "a/other", "b/copy");
         Disk::must(d.faulty.flush_file(d.at("b/copy")));
         d.flush_folder("b");
       },
       {{"b/copy", "other bytes"}}},
      {"rename across folders, nothing flushed",
       [](Disk& d) { Disk::must(d.faulty.rename_replacing(d.at("a/old"), d.at("b/old"))); },
       {}},
      {"rename across folders, only the new folder flushed",
       [](Disk& d) {
         Disk::must(d.faulty.rename_replacing(d.at("a/old"), d.at("b/old")));
         // Only b's new entry lasts, not a's removal: the file is under both names.
         d.flush_folder("b");
       },
       {{"b/old", "old bytes"}}},
      {"rename across folders, only the old folder flushed",
       [](Disk& d) {
         Disk::must(d.faulty.rename_replacing(d.at("a/old"), d.at("b/old")));
         // Only a's removal is durable, so the file is lost from both folders.
         d.flush_folder("a");
       },
       {{"a/old", std::nullopt}}},
      {"folders made, the top one's folder not flushed",
       [](Disk& d) {
         Disk::must(d.faulty.create_folders(d.at("b/c/d")));
         d.write_new("b/c/d/new", "new bytes", true);
         d.flush_folder("b/c/d");
         // b/c is named in b, never flushed, so the chain and its file vanish.
         d.flush_folder("b/c");
       },
       {}},
      {"folders made, every folder flushed",
       [](Disk& d) {
         Disk::must(d.faulty.create_folders(d.at("b/c/d")));
         d.write_new("b/c/d/new", "new bytes", true);
         d.flush_folder("b/c/d");
         d.flush_folder("b/c");
         // With every level flushed from the bottom up, each folder and the file survive.
         d.flush_folder("b");
       },
       {{"b/c/", ""}, {"b/c/d/", ""}, {"b/c/d/new", "new bytes"}}},
      {"new folder, its parent flushed",
       [](Disk& d) {
         Result<bool> made = d.faulty.create_new_folder(d.at("b/new"));
         EXPECT_TRUE(made.has_value() && *made);
         d.flush_folder("b");
       },
       {{"b/new/", ""}}},
      {"folder removed, its parent not flushed", [](Disk& d) { Disk::must(d.faulty.remove_folder(d.at("b"))); }, {}},
      {"folder removed, its parent flushed",
       [](Disk& d) {
         Disk::must(d.faulty.remove_folder(d.at("b")));
         // The empty path is the top folder, where b is named; flushing it makes the removal last.
         d.flush_folder("");
       },
       {{"b/", std::nullopt}}},
  };
  // Flushes reaching the disk or kept in memory must leave the same result.
  for (const bool flushes_reach_disk : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + (flushes_reach_disk ? "" : ", flushes kept in memory"));
      Disk disk;
      if (!flushes_reach_disk) disk.faulty.keep_flushes_in_memory();
      // Starting listing plus the case's differences; a missing value erases the entry.
      Listing expected = listing(disk.root.path());
      for (const auto& [path, content] : c.after_cut) {
        if (content) {
          expected[path] = *content;
        } else {
          expected.erase(path);
        }
      }
      c.act(disk);
      Result<void> cut = disk.faulty.lose_unflushed_data();
      ASSERT_TRUE(cut.has_value()) << cut.error().to_string();
      EXPECT_EQ(listing(disk.root.path()), expected);
    }
  }
}

// A cut forgets what it took back: a second one changes nothing, and what is done afterwards is tracked afresh.
TEST(FaultyFileSystemTest, PowerCutStartsTheTrackingAnew) {
  Disk disk;
  // The removal is never made durable, so the first cut brings a/old back.
  Disk::must(disk.faulty.remove_file(disk.at("a/old")));
  ASSERT_TRUE(disk.faulty.lose_unflushed_data().has_value());
  const Listing after_first = listing(disk.root.path());
  EXPECT_EQ(after_first.at("a/old"), "old bytes");
  ASSERT_TRUE(disk.faulty.lose_unflushed_data().has_value());
  EXPECT_EQ(listing(disk.root.path()), after_first);

  // Tracked afresh: b is not flushed, so the next cut takes b/new away again.
  disk.write_new("b/new", "new bytes", true);
  ASSERT_TRUE(disk.faulty.lose_unflushed_data().has_value());
  EXPECT_EQ(listing(disk.root.path()), after_first);
}

}  // namespace
}  // namespace kvr
