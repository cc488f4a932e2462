// Test support for the engine: a fixed clock for run ids, a picture of a folder's files, and one realistic install
// (files replaced, files added, stale files removed, a previous state, a target in a folder the commit creates).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/ascii.h"
#include "engine/engine_services.h"
#include "engine/staged_file.h"
#include "engine/state.h"
#include "engine/tool_folder.h"
#include "engine/transaction.h"
#include "hashing/file_hash.h"
#include "platform/file_reader.h"
#include "platform/file_system.h"
#include "platform/random_source.h"
#include "platform/run_id_source.h"
#include "platform/temporary_file.h"
#include "platform/testing/forwarding_file_system.h"
#include "platform/testing/memory_file_system.h"
#include "platform/testing/temp_folder.h"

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

// A file system that cannot describe the files of one name for a moment (an I/O error, not their absence), as a
// failing disk may make it. Only the queries that follow links fail: the path rules' own look at each entry, which
// does not follow them and would stop the run first, still passes, so that a test reaches the decision of the code
// that asks next.
class UndescribedFileSystem final : public ForwardingFileSystem {
 public:
  UndescribedFileSystem(FileSystem& inner, std::string file_name)
      : ForwardingFileSystem(inner), file_name_(std::move(file_name)) {}
  Result<FileAttributes> attributes(const std::filesystem::path& path, LinkMode mode) override {
    if (mode == LinkMode::kFollow && path.filename() == file_name_) {
      return Error(OsError{5, "Input/output error", false});
    }
    return inner_.attributes(path, mode);
  }

 private:
  std::string file_name_;
};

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

// A file name that a copy has before it is renamed into place: a process stopped between the two leaves it, unused.
inline bool is_leftover_copy(const std::string& relative) {
  return std::filesystem::path(relative).filename().string().starts_with(kTemporaryFilePrefix);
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

}  // namespace kvr
