/*
 * Checks user_cache_home against a table of environments. An absolute XDG_CACHE_HOME wins; a
 * relative or empty one falls back to HOME plus .cache; with no usable HOME the answer is nothing.
 * Each case runs against a FakeEnvironment that holds only the variables it lists.
 */
#include "platform/user_home.h"

#include <gtest/gtest.h>

#include "platform/testing/fake_environment.h"

namespace kvr {
namespace {

TEST(UserCacheHome, FollowsXdgCacheHomeWhenAbsoluteElseHome) {
  struct Case {
    std::map<std::string, std::string> variables;
    std::optional<std::filesystem::path> expected;
  };
  const Case cases[] = {
      {{{"XDG_CACHE_HOME", "/var/cache/p"}, {"HOME", "/home/p"}}, "/var/cache/p"},
      {{{"XDG_CACHE_HOME", "/var/cache/p"}}, "/var/cache/p"},
      {{{"XDG_CACHE_HOME", "cache"}, {"HOME", "/home/p"}}, "/home/p/.cache"},
      {{{"XDG_CACHE_HOME", "./cache"}, {"HOME", "/home/p"}}, "/home/p/.cache"},
      {{{"XDG_CACHE_HOME", ""}, {"HOME", "/home/p"}}, "/home/p/.cache"},
      {{{"HOME", "/home/p"}}, "/home/p/.cache"},
      {{{"HOME", "/home/p/"}}, "/home/p/.cache"},
      {{{"XDG_CACHE_HOME", "cache"}}, std::nullopt},
      {{{"HOME", ""}}, std::nullopt},
      {{}, std::nullopt},
      // LOCALAPPDATA is the caller's to weigh first: this folder ignores it.
      {{{"LOCALAPPDATA", "/home/p/Local"}, {"HOME", "/home/p"}}, "/home/p/.cache"},
  };
  for (const Case& c : cases) {
    FakeEnvironment environment(c.variables);
    std::string label;
    // Builds a label from the case's variables, for example "HOME=/home/p XDG_CACHE_HOME=cache ",
    // so a failing expectation shows which environment produced it.
    for (const auto& [name, value] : c.variables) label += name + "=" + value + " ";
    EXPECT_EQ(user_cache_home(environment), c.expected) << label;
  }
}

}  // namespace
}  // namespace kvr
