// Test support for the engine: a fixed clock for run ids, a picture of a folder's files, one realistic install
// (files replaced, files added, stale files removed, a previous state, a target in a folder the commit creates), and
// the machinery of the crash loops that end a run at each of its changes in turn.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "common/ascii.h"
#include "engine/engine_services.h"
#include "engine/leftover_copies.h"
#include "engine/staged_file.h"
#include "engine/state.h"
#include "engine/tool_folder.h"
#include "engine/transaction.h"
#include "hashing/file_hash.h"
#include "platform/console.h"
#include "platform/file_reader.h"
#include "platform/file_system.h"
#include "platform/random_source.h"
#include "platform/run_id_source.h"
#include "platform/temporary_file.h"
#include "platform/testing/faulty_file_system.h"
#include "platform/testing/memory_file_system.h"
#include "platform/testing/temp_folder.h"
#include "platform/text.h"

// Under Wine every file operation is slow: there the build asks the crash loops to try a sample of the changes.
#ifndef KVR_CRASH_LOOP_STRIDE
#define KVR_CRASH_LOOP_STRIDE 1
#endif

namespace kvr {

class FixedRunClock final : public RunIdSource {
 public:
  explicit FixedRunClock(std::int64_t time = 1'765'000'000'123'456'700, std::uint32_t pid = 4242)
      : time_(time), pid_(pid) {}
  std::int64_t unix_time_ns() override { return time_; }
  std::uint32_t process_id() override { return pid_; }

 private:
  std::int64_t time_;
  std::uint32_t pid_;
};

inline constexpr std::string_view kTestRunId = "1765000000123456700-4242";

// Makes `files` unable to describe the files of one name (an I/O error, not their absence), as a failing disk may.
// Only the queries that follow links fail: the path rules' own look at each entry, which does not follow them and
// would stop the run first, still passes, so that a test reaches the decision of the code that asks next.
inline void fail_to_describe(FaultyFileSystem& files, std::string file_name) {
  files.fail_query(
      Query::kAttributes,
      [file_name = std::move(file_name)](const std::filesystem::path& path, LinkMode mode) {
        return mode == LinkMode::kFollow && path.filename() == file_name;
      },
      Error(OsError{5, "Input/output error", false}));
}

// Relative path ("/" separators) to content, of every file below `root`; folders are left out, and so are the
// temporary files a write cut short may leave in the tool folder, and the backups unless asked for.
using FolderPicture = std::map<std::string, std::string>;

inline bool belongs_in_picture(const std::string& relative, bool with_backups) {
  if (!with_backups && relative.starts_with(std::string(kBackupsFolderName) + "/")) return false;
  return !relative.starts_with(std::string(kToolFolderName) + "/.tmp");
}

inline FolderPicture picture(const std::filesystem::path& root, bool with_backups = false) {
  FolderPicture files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const std::string relative = entry.path().lexically_relative(root).generic_string();
    if (!belongs_in_picture(relative, with_backups)) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    files[relative] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return files;
}

inline FolderPicture picture(const MemoryFileSystem& files, const std::filesystem::path& root,
                             bool with_backups = false) {
  FolderPicture below = files.files_below(root);
  std::erase_if(below, [with_backups](const auto& file) { return !belongs_in_picture(file.first, with_backups); });
  return below;
}

inline FolderPicture picture(const MemoryFolder& root, bool with_backups = false) {
  return picture(root.files(), root.path(), with_backups);
}

inline FolderPicture picture(const TempFolder& root, bool with_backups = false) {
  return picture(root.path(), with_backups);
}

// A file name that a copy has before it is renamed into place: a process stopped between the two leaves it, unused,
// until the next start removes it.
inline bool is_leftover_copy(const std::string& relative) {
  return is_tool_copy_name(std::filesystem::path(relative).filename().string());
}

// How a crash loop ends a run at one of its changes: that change fails and the code goes on (kFail); the process
// stops there (kStop); the process stops and a power cut takes back what no flush made durable (kPowerCut); the same
// cut after the system wrote out the tool folder on its own, so that the journal's fate and that of the game's files
// part ways (kPowerCutAfterToolFolderWritten).
enum class FaultMode { kFail, kStop, kPowerCut, kPowerCutAfterToolFolderWritten };
inline constexpr std::array<FaultMode, 4> kFaultModes = {FaultMode::kFail, FaultMode::kStop, FaultMode::kPowerCut,
                                                         FaultMode::kPowerCutAfterToolFolderWritten};

inline bool is_power_cut(FaultMode mode) {
  return mode == FaultMode::kPowerCut || mode == FaultMode::kPowerCutAfterToolFolderWritten;
}

// The change numbers (1-based) a crash loop tries in `mode`, for a run that makes `changes` changes: each of them, and
// changes + 1, past the end. With a stride above one only every `stride`-th is tried, from a different start in each
// mode, and the last two always.
inline std::vector<std::size_t> changes_to_try(FaultMode mode, std::size_t changes,
                                               std::size_t stride = KVR_CRASH_LOOP_STRIDE) {
  std::vector<std::size_t> tried;
  for (std::size_t n = 1; n <= changes + 1; ++n) {
    if (n >= changes || (n + static_cast<std::size_t>(mode)) % stride == 0) tried.push_back(n);
  }
  return tried;
}

// One run of a crash loop: the mode, and the change at which it ends.
struct CrashPoint {
  FaultMode mode;
  std::size_t change;
  std::string label() const {
    return "mode " + std::to_string(static_cast<int>(mode)) + ", change " + std::to_string(change);
  }
};

// Every run of a crash loop over a run of `changes` changes: each mode in turn, with the changes it tries.
inline std::vector<CrashPoint> crash_points(std::size_t changes, std::size_t stride = KVR_CRASH_LOOP_STRIDE) {
  std::vector<CrashPoint> points;
  for (FaultMode mode : kFaultModes) {
    for (std::size_t n : changes_to_try(mode, changes, stride)) points.push_back(CrashPoint{mode, n});
  }
  return points;
}

// Sets `faulty`, fresh, to end the run at `point`. Its flushes stay in the system's cache, so that hundreds of runs
// need not wait for the disk; a power cut still takes back what no flush covered.
inline void arm(FaultyFileSystem& faulty, const CrashPoint& point) {
  faulty.track_power_cuts();
  faulty.keep_flushes_in_memory();
  if (point.mode == FaultMode::kFail) {
    faulty.fail_change(point.change);
  } else {
    faulty.stop_at(point.change);
  }
}

// Once the run in `game` has returned: the power cut its mode asks for, if any. Fails where the disk refuses to undo
// a change.
inline Result<void> cut_power_if_asked(FaultyFileSystem& faulty, FaultMode mode, const std::filesystem::path& game) {
  if (mode == FaultMode::kPowerCutAfterToolFolderWritten) faulty.write_back_folder(game / kToolFolderName);
  if (!is_power_cut(mode)) return ok();
  return faulty.lose_unflushed_data();
}

// The picture of `root` after a run that ended in `mode`. A process stopped between a copy and its rename leaves the
// new file beside its destination, unused: such copies are left out, unless the run went on after its fault.
inline FolderPicture picture_after(const std::filesystem::path& root, FaultMode mode) {
  FolderPicture files = picture(root);
  if (mode != FaultMode::kFail) std::erase_if(files, [](const auto& file) { return is_leftover_copy(file.first); });
  return files;
}

// Output that nobody reads, for the calls whose lines a test does not check.
class DiscardedOutput final : public OutputSink {
 public:
  void write(std::string_view) override {}
};

inline OutputSink& discarded_output() {
  static DiscardedOutput output;
  return output;
}

// The real services, with a fixed clock.
struct RealServices {
  std::unique_ptr<FileSystem> files = make_file_system();
  std::unique_ptr<FileReader> reader = make_file_reader();
  std::unique_ptr<RandomSource> random = make_random_source();
  FixedRunClock clock;
  EngineServices services() { return EngineServices{*files, *reader, *random, clock}; }
  EngineServices services(FileSystem& other) { return EngineServices{other, *reader, *random, clock}; }
};

// The services on a file system in memory, with a fixed clock; the file system is its own reader.
struct MemoryServices {
  MemoryFileSystem files;
  std::unique_ptr<RandomSource> random = make_random_source();
  FixedRunClock clock;
  EngineServices services() { return EngineServices{files, files, *random, clock}; }
  EngineServices services(FileSystem& other) { return EngineServices{other, files, *random, clock}; }
};

// A game folder with an earlier install and the staged files of the next one, in folders of type `Folder`
// (TempFolder or MemoryFolder), each made by `make_folder` from a name.
template <typename Folder>
struct BasicInstallScenario {
  Folder game;
  Folder staging;
  std::vector<StagedFile> list;
  State new_state;

  template <typename MakeFolder>
  explicit BasicInstallScenario(MakeFolder make_folder) : game(make_folder("game")), staging(make_folder("staging")) {
    State old_state;
    old_state.revision = "r1";
    old_state.files = {{"winhttp.dll", sha256_text("loader 1")},
                       {"BepInEx/plugins/ModA.dll", sha256_text("mod a 1")},
                       {"BepInEx/plugins/Old.dll", sha256_text("old")}};
    game.write("valheim.exe", "game");
    game.write("winhttp.dll", "loader 1");
    game.write("BepInEx/plugins/ModA.dll", "mod a 1");
    game.write("BepInEx/plugins/Old.dll", "old");
    game.write("BepInEx/plugins/Sub/ModB.dll", "a copy of mod b");
    game.write("BepInEx/config/player.cfg", "the player's settings");
    game.write(std::filesystem::path(kToolFolderName) / kStateFileName, state_to_json(old_state));

    stage("winhttp.dll", "loader 2");
    stage("BepInEx/plugins/ModA.dll", "mod a 2");
    stage("BepInEx/plugins/ModB.dll", "mod b");
    stage("BepInEx/plugins/New/Deep/ModC.dll", "mod c");
    list.push_back(StagedFile{"BepInEx/plugins/Old.dll", std::nullopt, std::nullopt});
    list.push_back(StagedFile{"BepInEx/plugins/Sub/ModB.dll", std::nullopt, std::nullopt});
    new_state.revision = "r2";
    for (const StagedFile& file : list) {
      if (file.staged) new_state.files[file.target] = sha256_text(staging.read(file.target));
    }
  }

  // The manifest's digest in upper case: the commit must ignore its letter case.
  void stage(const std::string& target, std::string_view content) {
    list.push_back(StagedFile{target, staging.write(target, content), ascii_upper(sha256_text(content))});
  }
};

// The scenario on the real disk, for the tests that must meet a real system (crash loops, hard links).
struct InstallScenario : BasicInstallScenario<TempFolder> {
  InstallScenario() : BasicInstallScenario([](const char*) { return TempFolder(); }) {}
};

// The scenario in memory: `files` must outlive it.
struct MemoryInstallScenario : BasicInstallScenario<MemoryFolder> {
  explicit MemoryInstallScenario(MemoryFileSystem& files)
      : BasicInstallScenario(
            [&files](const char* name) { return MemoryFolder(files, MemoryFileSystem::root() / name); }) {}
};

// Where a test that must hold on the disk and in the model alike runs: a typed test takes each world in turn. The
// model runs on every target, whatever links its system can make; the disk meets the real system where it can.
struct DiskWorld {
  RealServices real;

  FileSystem& files() { return *real.files; }
  EngineServices services(FileSystem& files) { return real.services(files); }
  TempFolder folder(const char*) { return TempFolder(); }
  // Makes `link` a second name of the file `existing`, in place of what `link` was; false where the system cannot.
  bool hard_link(const std::filesystem::path& existing, const std::filesystem::path& link) {
    std::error_code error;
    std::filesystem::remove(link, error);
    std::filesystem::create_hard_link(existing, link, error);
    return !error;
  }
  bool same_file(const std::filesystem::path& one, const std::filesystem::path& other) {
    return std::filesystem::equivalent(one, other);
  }
};

struct ModelWorld {
  MemoryServices model;

  FileSystem& files() { return model.files; }
  EngineServices services(FileSystem& files) { return model.services(files); }
  MemoryFolder folder(const char* name) { return MemoryFolder(model.files, MemoryFileSystem::root() / name); }
  bool hard_link(const std::filesystem::path& existing, const std::filesystem::path& link) {
    model.files.erase(link);
    model.files.add_hard_link(existing, link);
    return true;
  }
  bool same_file(const std::filesystem::path& one, const std::filesystem::path& other) {
    return model.files.same_file(one, other);
  }
};

using BothWorlds = testing::Types<DiskWorld, ModelWorld>;

// Names each world in the typed tests' names.
struct WorldNames {
  template <typename World>
  static std::string GetName(int) {
    return std::is_same_v<World, DiskWorld> ? "Disk" : "Model";
  }
};

// The install scenario in `world`'s folders.
template <typename World>
auto install_scenario(World& world) {
  using Folder = decltype(world.folder(""));
  return BasicInstallScenario<Folder>([&world](const char* name) { return world.folder(name); });
}

// The names of the entries of `folder` in a file system in memory, files and folders alike, in its listing order.
inline std::vector<std::string> entry_names(MemoryFileSystem& files, const std::filesystem::path& folder) {
  std::vector<std::string> names;
  const Result<void> listed = files.visit_folder(folder, [&names](FolderEntry&& entry) -> Result<void> {
    names.push_back(display_path(entry.name));
    return ok();
  });
  EXPECT_TRUE(listed.has_value()) << listed.error().to_string();
  return names;
}

}  // namespace kvr
