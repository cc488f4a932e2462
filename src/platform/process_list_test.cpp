#include "platform/process_list.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/run_id_source.h"

namespace kvr {
namespace {

TEST(ProcessList, ListsThisProcessWithItsProgramFile) {
  std::unique_ptr<ProcessList> processes = make_process_list();
  const std::uint32_t self = make_run_id_source()->process_id();
  Result<std::vector<RunningProcess>> running = processes->running_processes();
  ASSERT_TRUE(running.has_value()) << running.error().to_string();
  const auto found =
      std::find_if(running->begin(), running->end(), [&](const RunningProcess& process) { return process.id == self; });
  ASSERT_NE(found, running->end());
  // Windows lists the file name, platform_tests.exe; Linux the command name, platform_tests.
  EXPECT_TRUE(found->name == "platform_tests" || found->name == "platform_tests.exe") << found->name;
  Result<std::optional<std::filesystem::path>> image = processes->image_path(self);
  ASSERT_TRUE(image.has_value()) << image.error().to_string();
  ASSERT_TRUE(image->has_value());
  EXPECT_EQ((*image)->stem(), "platform_tests");
}

TEST(ProcessList, ProcessThatDoesNotExistIsAnError) {
  // Above Linux's largest process id, and not a multiple of 4 as every Windows process id is.
  Result<std::optional<std::filesystem::path>> image = make_process_list()->image_path(4'000'000'001u);
  ASSERT_FALSE(image.has_value());
  EXPECT_TRUE(image.error().os_error().has_value());
}

}  // namespace
}  // namespace kvr
