// The TLS 1.2 check of verify: which hosts it asks, and the real check against servers on both targets, one that
// accepts TLS 1.2 and one set to TLS 1.3 only (the network tests' HTTPS servers, started on the machine's Unix side,
// under Wine too).
#include "pack/pack_verify.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "network/testing/tls_test_helper.h"

namespace kvr {
namespace {

TEST(CheckTlsHosts, AsksEachHttpsHostOnceAndReportsTheRefusedOnes) {
  Manifest manifest;
  for (const std::string url :
       {"https://kvr.example/packs/a.zip", "https://cdn.example/b.zip", "https://kvr.example:8443/c.zip",
        "http://127.0.0.1:8080/d.zip", "https://cdn.example/e.zip?x=1"}) {
    manifest.packages.push_back(Package{"P", "1", url, "", 1, {}});
  }
  std::vector<std::string> asked;
  const TlsCheck refusing_cdn = [&asked](const Url& url) -> Result<void> {
    asked.push_back(url.host_port());
    if (url.hostname() == "cdn.example") return Error("tlsv1 alert protocol version");
    return ok();
  };
  const std::vector<PackFault> faults =
      check_tls_hosts(*parse_url("https://kvr.example/client/manifest.json"), manifest, refusing_cdn);
  EXPECT_EQ(asked, (std::vector<std::string>{"kvr.example", "cdn.example", "kvr.example:8443"}));
  EXPECT_EQ(faults, (std::vector<PackFault>{{0,
                                             "hote cdn.example : TLS 1.2 refuse, les joueurs sous Windows 10 ne "
                                             "pourront pas s'y connecter : tlsv1 alert protocol version"}}));
}

class TlsCheckTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { servers_.start(KVR_TLS_TEST_SERVER, KVR_TLS_TEST_FOLDER); }
  static void TearDownTestSuite() { servers_.stop(); }

  void SetUp() override {
    if (!servers_.started()) GTEST_SKIP() << servers_.why();
    ASSERT_NE(servers_.good_port, 0) << "the TLS test servers did not start in " << servers_.folder();
  }

  static Url url(int port) { return *parse_url("https://localhost:" + std::to_string(port) + "/client/manifest.json"); }

  static inline TlsTestServers servers_;
};

TEST_F(TlsCheckTest, PassesAHostThatAcceptsTls12) {
  const Result<void> checked = check_tls_1_2(url(servers_.good_port));
  EXPECT_TRUE(checked) << checked.error().to_string();
}

TEST_F(TlsCheckTest, RefusesAHostSetToTls13Only) {
  const Result<void> checked = check_tls_1_2(url(servers_.tls13_only_port));
  ASSERT_FALSE(checked);
  // The library's own words, which differ between the systems; the test's log keeps them.
  RecordProperty("refusal", checked.error().to_string());
}

}  // namespace
}  // namespace kvr
