/*
 * Checks that is_stop_request accepts the error made by stop_request_error() and turns down a
 * wrapped one, one with other text and a system error.
 */
#include "platform/interrupt.h"

#include <gtest/gtest.h>

#include <string>

namespace kvr {
namespace {

TEST(StopRequestError, IsToldOnlyAsItWasMade) {
  EXPECT_TRUE(is_stop_request(stop_request_error()));
  struct Case {
    const char* name;
    Error error;
  };
  const Case others[] = {
      {"wrapped", stop_request_error().context("Lecture")},
      {"another message", Error("stop")},
      {"a system error", Error(OsError{4, "Interrupted system call", false})},
  };
  for (const Case& c : others) EXPECT_FALSE(is_stop_request(c.error)) << c.name;
}

}  // namespace
}  // namespace kvr
