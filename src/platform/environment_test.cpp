/*
 * Checks both outcomes of get: a set variable, PATH, yields a non-empty value, and a name unlikely
 * to be set yields no value at all.
 */
#include "platform/environment.h"

#include <gtest/gtest.h>

namespace kvr {
namespace {

TEST(Environment, ReadsSetVariablesAndReportsMissingOnes) {
  std::unique_ptr<Environment> environment = make_environment();
  std::optional<std::filesystem::path::string_type> path = environment->get("PATH");
  ASSERT_TRUE(path.has_value());
  EXPECT_FALSE(path->empty());
  EXPECT_FALSE(environment->get("KVR_SURELY_NOT_SET_4F2A9").has_value());
}

}  // namespace
}  // namespace kvr
