#include "platform/user_home.h"

#include <gtest/gtest.h>

#include "platform/testing/fake_environment.h"

namespace kvr {
namespace {

// Windows programs take their cache folder from LOCALAPPDATA alone: the Linux variables name nothing here.
TEST(UserCacheHome, IsNoneWhateverTheVariables) {
  const std::map<std::string, std::string> cases[] = {
      {{"XDG_CACHE_HOME", "C:\\Cache"}, {"HOME", "C:\\Users\\p"}},
      {{"HOME", "C:\\Users\\p"}},
      {{"LOCALAPPDATA", "C:\\Users\\p\\AppData\\Local"}},
      {},
  };
  for (const auto& variables : cases) {
    FakeEnvironment environment(variables);
    EXPECT_EQ(user_cache_home(environment), std::nullopt) << variables.size() << " variables";
  }
}

}  // namespace
}  // namespace kvr
