#include "platform/process_list.h"

#include <gtest/gtest.h>

#include "platform/run_id_source.h"

namespace kvr {
namespace {

TEST(ProcessList, ListsThisProcessWithItsProgramFile) {
  std::unique_ptr<ProcessList> processes = make_process_list();
  const std::uint32_t self = make_run_id_source()->process_id();
  std::optional<RunningProcess> found;
  std::size_t visited = 0;
  Result<bool> answer = processes->any_process([&](const RunningProcess& process) -> Result<bool> {
    ++visited;
    if (process.id != self) return false;
    found = process;
    return true;
  });
  ASSERT_TRUE(answer.has_value()) << answer.error().to_string();
  EXPECT_TRUE(*answer);
  ASSERT_TRUE(found.has_value());
  // Windows lists the file name, platform_tests.exe; Linux the command name, platform_tests, and the program file's.
  EXPECT_TRUE(found->name == "platform_tests" || found->name == "platform_tests.exe") << found->name;
  EXPECT_TRUE(found->program_file_name.empty() || found->program_file_name == "platform_tests")
      << found->program_file_name;
  Result<ProgramFile> program = processes->program_file(*found);
  ASSERT_TRUE(program.has_value()) << program.error().to_string();
  ASSERT_EQ(program->kind, ProgramFile::Kind::kKnown);
  EXPECT_EQ(program->path.stem(), "platform_tests");

  // A walk that never answers true visits every process and ends with false.
  std::size_t all = 0;
  answer = processes->any_process([&](const RunningProcess&) -> Result<bool> { return ++all == 0; });
  ASSERT_TRUE(answer.has_value()) << answer.error().to_string();
  EXPECT_FALSE(*answer);
  EXPECT_GE(all, visited);
}

TEST(ProcessList, VisitorErrorEndsTheWalkUnchanged) {
  std::size_t visited = 0;
  Result<bool> answer = make_process_list()->any_process([&](const RunningProcess&) -> Result<bool> {
    ++visited;
    return Error("stop here");
  });
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().to_string(), "stop here");
  EXPECT_EQ(visited, 1u);
}

TEST(ProcessList, ProcessThatDoesNotExistHasEnded) {
  // Above Linux's largest process id, and not a multiple of 4 as every Windows process id is: a process that ended
  // between the list and the look at its program file.
  Result<ProgramFile> program = make_process_list()->program_file({4'000'000'001u, "valheim.exe", {}});
  ASSERT_TRUE(program.has_value()) << program.error().to_string();
  EXPECT_EQ(program->kind, ProgramFile::Kind::kEnded);
}

}  // namespace
}  // namespace kvr
