#include "engine/plugin_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testing/memory_file_system.h"

namespace kvr {
namespace {

TEST(PluginScanTest, StopsPastTwentyThousandEntries) {
  MemoryFileSystem files;
  MemoryFolder game{files, MemoryFileSystem::root() / "game"};
  for (int i = 0; i < 19999; ++i) game.write("BepInEx/plugins/f" + std::to_string(i), "");
  game.write("BepInEx/plugins/sub/a", "");  // a folder waiting plus its file: 20,000 at most at any time
  Result<std::vector<PluginFile>> scanned = scan_plugin_files(files, game.path());
  ASSERT_TRUE(scanned.has_value()) << scanned.error().to_string();
  EXPECT_EQ(scanned->size(), 20000u);

  game.write("BepInEx/plugins/f19999", "");
  scanned = scan_plugin_files(files, game.path());
  ASSERT_FALSE(scanned.has_value());
  EXPECT_EQ(scanned.error().to_string(), "Trop de fichiers dans BepInEx/plugins");
}

// The listing order pinned: entries come in the order they were added.
TEST(PluginScanTest, LastFoundFolderIsListedFirst) {
  MemoryFileSystem files;
  const std::filesystem::path plugins = std::filesystem::path("/game") / "BepInEx" / "plugins";
  files.add_folder(plugins / "First");
  files.add_file(plugins / "top.dll");
  files.add_folder(plugins / "Second");
  files.add_link(plugins / "Linked");
  files.add_file(plugins / "First" / "one.dll");
  files.add_file(plugins / "First" / "Inner" / "deep.dll");
  files.add_file(plugins / "First" / "two.dll");
  files.add_file(plugins / "Second" / "three.dll");
  Result<std::vector<PluginFile>> scanned = scan_plugin_files(files, "/game");
  ASSERT_TRUE(scanned.has_value()) << scanned.error().to_string();
  std::vector<std::string> relative;
  for (const PluginFile& file : *scanned) relative.push_back(file.relative_text());
  // Second, found last, is listed before First; within First, its files before its sub-folder.
  EXPECT_EQ(relative, (std::vector<std::string>{"BepInEx/plugins/top.dll", "BepInEx/plugins/Second/three.dll",
                                                "BepInEx/plugins/First/one.dll", "BepInEx/plugins/First/two.dll",
                                                "BepInEx/plugins/First/Inner/deep.dll"}));
}

// The listing stops at the limit: a folder of any size is never read whole.
TEST(PluginScanTest, AHugeFolderIsNotHeldWholeBeforeTheLimit) {
  MemoryFileSystem files;
  const std::filesystem::path plugins = std::filesystem::path("/game") / "BepInEx" / "plugins";
  for (std::size_t i = 0; i < 2 * kMaxPluginEntries; ++i) files.add_file(plugins / ("f" + std::to_string(i)));
  Result<std::vector<PluginFile>> scanned = scan_plugin_files(files, "/game");
  ASSERT_FALSE(scanned.has_value());
  EXPECT_EQ(scanned.error().to_string(), "Trop de fichiers dans BepInEx/plugins");
  EXPECT_EQ(files.entries_listed(), kMaxPluginEntries + 1);
}

}  // namespace
}  // namespace kvr
