// Linux: a process is also a candidate by its program file's name, whatever command name it runs under; one that
// ended does not count, though it stays listed until its parent collects it.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "platform/posix/process_stat.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"
#include "process/running_game.h"
#include "process/testing/started_processes.h"

namespace kvr {
namespace {

// The first process the list hands out, or none when it lists none or fails.
std::optional<RunningProcess> first_listed(ProcessList& processes) {
  std::optional<RunningProcess> listed;
  const Result<bool> found = processes.any_process([&](const RunningProcess& process) -> Result<bool> {
    listed = process;
    return true;
  });
  if (!found || !*found) return std::nullopt;
  return listed;
}

TEST(RunningGameOnLinux, ProgramFileNamedValheimIsJudgedByItsFolderWhateverItsCommandName) {
  TempFolder folder;
  std::unique_ptr<FileSystem> files = make_file_system();
  const std::filesystem::path base = *files->canonicalize(folder.path());
  const std::filesystem::path game = base / "Valheim";
  const std::filesystem::path elsewhere = base / "Elsewhere";
  std::filesystem::create_directories(game);
  std::filesystem::create_directories(elsewhere);
  std::filesystem::copy_file(KVR_TEST_SLEEPER, game / "valheim.exe");
  // Started through a link of another name: the kernel names the process after the link, its program file stays
  // valheim.exe in the game folder.
  std::filesystem::create_symlink(game / "valheim.exe", elsewhere / "launcher");

  Result<std::unique_ptr<ChildProcess>> child = start_child_process(elsewhere / "launcher", {});
  ASSERT_TRUE(child.has_value()) << child.error().to_string();
  StartedProcesses processes;
  processes.add((*child)->id());
  const auto running = [&](const std::filesystem::path& where) {
    Result<bool> answer = valheim_running(processes, *files, where);
    return answer ? (*answer ? "running" : "not running") : answer.error().to_string();
  };
  // Readiness, not speed: until the program is loaded the process is still a copy of this one.
  for (int i = 0; i < 600 && running(game) != "running"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const std::optional<RunningProcess> first = first_listed(processes);
  ASSERT_TRUE(first.has_value());
  const RunningProcess listed = *first;
  EXPECT_EQ(listed.name, "launcher");
  EXPECT_EQ(listed.program_file_name, "valheim.exe");

  EXPECT_EQ(running(game), "running");
  EXPECT_EQ(running(elsewhere), "not running");
}

// The state letter of a process in /proc/<id>/stat, or '?' once it is gone.
char process_state(std::uint32_t id) {
  std::ifstream in("/proc/" + std::to_string(id) + "/stat");
  const std::string line(std::istreambuf_iterator<char>(in), {});
  const std::optional<ProcessStat> stat = parse_process_stat(line);
  return stat ? stat->state : '?';
}

TEST(RunningGameOnLinux, ValheimThatEndedButIsNotCollectedYetDoesNotRun) {
  TempFolder folder;
  std::unique_ptr<FileSystem> files = make_file_system();
  const std::filesystem::path game = *files->canonicalize(folder.path());
  std::filesystem::copy_file(KVR_TEST_SLEEPER, game / "valheim.exe");

  // It ends at once; this test collects it only when `child` goes, so until then it is a zombie named valheim.exe.
  Result<std::unique_ptr<ChildProcess>> child = start_child_process(game / "valheim.exe", {"--end"});
  ASSERT_TRUE(child.has_value()) << child.error().to_string();
  const std::uint32_t id = (*child)->id();
  for (int i = 0; i < 600 && process_state(id) != 'Z'; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(process_state(id), 'Z');

  StartedProcesses processes;
  processes.add(id);
  const std::optional<RunningProcess> first = first_listed(processes);
  ASSERT_TRUE(first.has_value());
  const RunningProcess listed = *first;
  EXPECT_EQ(listed.name, "valheim.exe");
  Result<ProgramFile> program = processes.program_file(listed);
  ASSERT_TRUE(program.has_value()) << program.error().to_string();
  EXPECT_EQ(program->kind, ProgramFile::Kind::kEnded);

  Result<bool> running = valheim_running(processes, *files, game);
  ASSERT_TRUE(running.has_value()) << running.error().to_string();
  EXPECT_FALSE(*running);
}

}  // namespace
}  // namespace kvr
