#include "main/cache_folder.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "platform/testing/fake_environment.h"
#include "platform/text.h"
#include "platform/user_home.h"

namespace kvr {
namespace {

constexpr char kNoCacheFolder[] = "LOCALAPPDATA absent ; utilisez --cache-dir";

// The option wins over every variable, LOCALAPPDATA over the system's cache folder, on every system.
TEST(CacheFolder, OptionThenLocalAppDataWin) {
  struct Case {
    std::optional<std::string> option;
    std::map<std::string, std::string> variables;
    std::string expected;
  };
  const std::map<std::string, std::string> everything = {
      {"LOCALAPPDATA", "Local"}, {"XDG_CACHE_HOME", "/var/cache/p"}, {"HOME", "/home/p"}};
  const Case cases[] = {
      {"mon cache", everything, "mon cache"},
      {"mon cache", {}, "mon cache"},
      {std::nullopt, everything, "Local/KVRModManager/cache"},
      {std::nullopt, {{"LOCALAPPDATA", "Local"}}, "Local/KVRModManager/cache"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    Args args;
    if (c.option) args.cache_dir = path_from_utf8(*c.option);
    FakeEnvironment environment(c.variables);
    Result<std::filesystem::path> folder = cache_folder(args, environment);
    ASSERT_TRUE(folder.has_value()) << folder.error().to_string();
    EXPECT_EQ(*folder, path_from_utf8(c.expected));
  }
}

// Without either, the folder is "kvr-mod-manager" in the system's folder for program caches where it has one (which
// folder that is, is the platform's own test), and an error where it has none.
TEST(CacheFolder, WithoutLocalAppDataTheSystemsCacheFolderOrAnError) {
  const std::map<std::string, std::string> cases[] = {
      {{"XDG_CACHE_HOME", "/var/cache/p"}, {"HOME", "/home/p"}},
      {{"XDG_CACHE_HOME", "relative"}, {"HOME", "/home/p"}},
      {{"HOME", "/home/p"}},
      {{"XDG_CACHE_HOME", "relative"}},
      {},
  };
  for (const auto& variables : cases) {
    SCOPED_TRACE(std::to_string(variables.size()) + " variables");
    FakeEnvironment environment(variables);
    const std::optional<std::filesystem::path> caches = user_cache_home(environment);
    Result<std::filesystem::path> folder = cache_folder(Args{}, environment);
    if (caches) {
      ASSERT_TRUE(folder.has_value()) << folder.error().to_string();
      EXPECT_EQ(*folder, *caches / "kvr-mod-manager");
    } else {
      ASSERT_FALSE(folder.has_value());
      EXPECT_EQ(folder.error().to_string(), kNoCacheFolder);
    }
  }
}

}  // namespace
}  // namespace kvr
