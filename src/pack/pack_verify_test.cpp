// The TLS 1.2 check of verify: which hosts it asks, and the real check against servers on both targets, one that
// accepts TLS 1.2 and one set to TLS 1.3 only (tls_versions_server.py, started on the machine's Unix side, under Wine
// too).
#include "pack/pack_verify.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "network/testing/tls_test_helper.h"

namespace kvr {
namespace {

namespace fs = std::filesystem;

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
  static void SetUpTestSuite() {
    folder_ = fs::path(KVR_TLS_VERSIONS_FOLDER) / ("run-" + std::to_string(std::random_device()()));
    fs::create_directories(folder_);
    process_ = start_tls_test_server(KVR_TLS_VERSIONS_SERVER, folder_.generic_string(), why_);
    if (!process_) return;
    for (int i = 0; i < 600 && !fs::exists(folder_ / "ready"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::ifstream ready(folder_ / "ready");
    ready >> both_port_ >> tls13_only_port_;
  }

  static void TearDownTestSuite() {
    std::ofstream(folder_ / "stop").put('\n');
    process_.reset();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  void SetUp() override {
    if (!process_) GTEST_SKIP() << why_;
    ASSERT_NE(both_port_, 0) << "the TLS test servers did not start in " << folder_;
  }

  static Url url(int port) { return *parse_url("https://localhost:" + std::to_string(port) + "/client/manifest.json"); }

  static inline fs::path folder_;
  static inline std::unique_ptr<ChildProcess> process_;
  static inline std::string why_;
  static inline int both_port_ = 0;
  static inline int tls13_only_port_ = 0;
};

TEST_F(TlsCheckTest, PassesAHostThatAcceptsTls12) {
  const Result<void> checked = check_tls_1_2(url(both_port_));
  EXPECT_TRUE(checked) << checked.error().to_string();
}

TEST_F(TlsCheckTest, RefusesAHostSetToTls13Only) {
  const Result<void> checked = check_tls_1_2(url(tls13_only_port_));
  ASSERT_FALSE(checked);
  // The library's own words, which differ between the systems; the test's log keeps them.
  RecordProperty("refusal", checked.error().to_string());
}

}  // namespace
}  // namespace kvr
