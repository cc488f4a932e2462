/*
 * Tests that declared_content_length accepts no value, one plain decimal or repeated equal values,
 * and refuses anything that leaves the body's end unclear. Also tests that make_http_transport
 * refuses settings without a PEM begin marker.
 */
#include "platform/http_back_end.h"

#include <gtest/gtest.h>

#include <vector>

namespace kvr {
namespace {

TEST(DeclaredContentLength, TakesOneNumberOrNone) {
  struct Case {
    std::vector<std::string> values;
    std::optional<std::uint64_t> expected;
  };
  // The last row is the uint64 maximum, which is still accepted.
  const Case cases[] = {
      {{}, std::nullopt}, {{"0"}, 0}, {{"5"}, 5}, {{"5", "5"}, 5}, {{"18446744073709551615"}, 18446744073709551615u},
  };
  for (const Case& c : cases) {
    auto got = declared_content_length(c.values);
    ASSERT_TRUE(got) << ::testing::PrintToString(c.values);
    EXPECT_EQ(*got, c.expected) << ::testing::PrintToString(c.values);
  }
}

TEST(DeclaredContentLength, RefusesWhatLeavesTheEndInDoubt) {
  // Each row trips one check: unequal values, a sign from_chars does not take, trailing bytes, an
  // empty value, "0x10" stopping at 'x', and the uint64 maximum plus one, which is out of range.
  const std::vector<std::string> refused[] = {
      {"5", "6"}, {"-1"}, {"+5"}, {"5x"}, {""}, {"0x10"}, {"18446744073709551616"}, {"5", ""},
  };
  for (const std::vector<std::string>& values : refused) {
    auto got = declared_content_length(values);
    ASSERT_FALSE(got) << ::testing::PrintToString(values);
    EXPECT_EQ(got.error().kind, TransportFailureKind::kTransfer);
    ASSERT_TRUE(got.error().cause);
    EXPECT_EQ(got.error().cause->to_string(), "invalid Content-Length header");
  }
}

TEST(HttpTransport, RefusesSettingsWithoutARootCertificate) {
  HttpTransportSettings settings;
  // The text lacks kPemBegin, so the call fails before any back end is made.
  settings.root_certificates = "no certificate here";
  auto made = make_http_transport(settings);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().to_string(), "no root certificate given");
}

}  // namespace
}  // namespace kvr
