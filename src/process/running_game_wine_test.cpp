// Linux: a Windows valheim.exe run by Wine, as a Proton player runs the game, is seen where Wine runs it from.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"
#include "platform/text.h"
#include "process/running_game.h"
#include "process/testing/started_processes.h"

namespace kvr {
namespace {

// Set by the build when Wine and the cross compiler are there: Wine's loader, a Windows program that only waits,
// and a Wine prefix of the test build's own (made on first use, kept for later runs).
constexpr const char* kWine = KVR_TEST_WINE;
constexpr const char* kWindowsSleeper = KVR_TEST_WINDOWS_SLEEPER;
constexpr const char* kWinePrefix = KVR_TEST_WINE_PREFIX;

StartedProcesses& started() {
  static StartedProcesses processes;
  return processes;
}

// Whether valheim_running sees one of the programs this test started running from `folder`.
bool running(const std::filesystem::path& folder) {
  std::unique_ptr<FileSystem> files = make_file_system();
  Result<bool> answer = valheim_running(started(), *files, folder);
  return answer && *answer;
}

// Runs the Windows program copied to `folder`/valheim.exe through Wine, naming it by `windows_path`; waits until
// valheim_running sees it from `folder`, which takes Wine a few seconds (a minute for a new prefix).
std::unique_ptr<ChildProcess> run_in_wine(const std::filesystem::path& folder, const std::string& windows_path) {
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(kWindowsSleeper, folder / "valheim.exe");
  Result<std::unique_ptr<ChildProcess>> child = start_child_process(
      kWine, {windows_path},
      {std::string("WINEPREFIX=") + kWinePrefix, "WINEDEBUG=-all", "WINEDLLOVERRIDES=mscoree,mshtml="});
  EXPECT_TRUE(child.has_value()) << child.error().to_string();
  if (!child) return nullptr;
  started().add((*child)->id());
  for (int i = 0; i < 1800 && !running(folder); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return std::move(*child);
}

std::string windows_path_on_z(const std::filesystem::path& path) {
  std::string text = "Z:" + path.native();
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  return text;
}

TEST(RunningGameUnderWine, SeesValheimRunByWineFromItsFolder) {
  if (std::string_view(kWine).empty() || std::string_view(kWindowsSleeper).empty()) {
    GTEST_SKIP() << "Wine or the Windows cross compiler is not installed";
  }
  TempFolder folder;
  const std::filesystem::path game = folder.path() / "Valheim";
  const std::filesystem::path other = folder.path() / "Other";
  std::filesystem::create_directories(other);

  std::unique_ptr<ChildProcess> on_z = run_in_wine(game, windows_path_on_z(game / "valheim.exe"));
  ASSERT_NE(on_z, nullptr);
  EXPECT_TRUE(running(game));
  EXPECT_FALSE(running(other));
  on_z.reset();
  EXPECT_FALSE(running(game));

  // Drive C: is a link in the prefix's dosdevices folder.
  const std::string name = "kvr-test-" + std::to_string(std::random_device{}());
  const std::filesystem::path on_c_folder = std::filesystem::path(kWinePrefix) / "drive_c" / name;
  std::unique_ptr<ChildProcess> on_c = run_in_wine(on_c_folder, "C:\\" + name + "\\valheim.exe");
  ASSERT_NE(on_c, nullptr);
  EXPECT_TRUE(running(on_c_folder));
  EXPECT_FALSE(running(game));
  on_c.reset();
  std::filesystem::remove_all(on_c_folder);
}

}  // namespace
}  // namespace kvr
