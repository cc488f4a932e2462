// HTTPS through the system's library on both targets, against servers under a test root made for this run
// (testing/tls_test_server.py, which records whether each connection brought a request): the only certificates the
// client trusts are its own roots and those handed in.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "network/http_client.h"
#include "network/testing/recording_sink.h"
#include "network/testing/tls_test_helper.h"
#include "platform/testing/scoped_variable.h"

namespace kvr {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> lines_of(const fs::path& path) {
  std::vector<std::string> lines;
  std::istringstream in(read_file(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class HttpsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { servers_.start(KVR_TLS_TEST_SERVER, KVR_TLS_TEST_FOLDER); }
  static void TearDownTestSuite() { servers_.stop(); }

  void SetUp() override {
    if (!servers_.started()) GTEST_SKIP() << servers_.why();
    ASSERT_NE(servers_.good_port, 0) << "the HTTPS test servers did not start in " << servers_.folder();
    ASSERT_NE(servers_.root.find("BEGIN CERTIFICATE"), std::string::npos);
  }

  static std::string url(int port) { return "https://localhost:" + std::to_string(port) + "/m.json"; }

  // The request of a client trusting `extra_roots` besides the embedded ones; `log` is the server's record, which
  // gets one line for the connection.
  Result<std::uint64_t> request(const std::string& target, const std::string& extra_roots, RecordingSink& sink,
                                const std::string& log, std::string& record) {
    const fs::path log_path = servers_.folder() / log;
    const std::size_t before = lines_of(log_path).size();
    HttpClientSettings settings;
    settings.extra_root_certificates = extra_roots;
    auto client = make_http_client(settings);
    EXPECT_TRUE(client) << client.error().to_string();
    auto got = (*client)->get(*parse_url(target), sink);
    client->reset();
    std::vector<std::string> lines = lines_of(log_path);
    for (int i = 0; i < 200 && lines.size() <= before; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      lines = lines_of(log_path);
    }
    record = lines.size() > before ? lines[before] : "(no connection recorded)";
    return got;
  }

  static inline TlsTestServers servers_;
};

TEST_F(HttpsTest, AcceptsAServerUnderAHandedInRoot) {
  RecordingSink sink;
  std::string record;
  auto got = request(url(servers_.good_port), servers_.root, sink, "good.log", record);
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_EQ(*got, 6u);
  EXPECT_EQ(sink.body, "secure");
  EXPECT_EQ(record, "request GET /m.json HTTP/1.1");
}

// The connection of a response read to its end carries the next requests, its server still accepted for each.
TEST_F(HttpsTest, ReusesAConnectionToAServerUnderAHandedInRoot) {
  const fs::path log_path = servers_.folder() / "kept.log";
  HttpClientSettings settings;
  settings.extra_root_certificates = servers_.root;
  auto client = make_http_client(settings);
  ASSERT_TRUE(client) << client.error().to_string();
  for (int i = 0; i < 3; ++i) {
    RecordingSink sink;
    auto got = (*client)->get(*parse_url(url(servers_.kept_port)), sink);
    ASSERT_TRUE(got) << i << ": " << got.error().to_string();
    EXPECT_EQ(sink.body, "secure") << i;
  }
  client->reset();
  std::vector<std::string> lines = lines_of(log_path);
  for (int i = 0; i < 200 && lines.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    lines = lines_of(log_path);
  }
  EXPECT_EQ(lines, std::vector<std::string>{"requests 3"});
}

// An unknown root (none handed in, or another one), and a trusted root on a certificate for another name: refused
// before the request is written, and no byte of a response is used.
TEST_F(HttpsTest, RefusesAnUntrustedServerBeforeSending) {
  struct Case {
    const char* name;
    int port;
    std::string roots;
    const char* log;
  };
  const Case cases[] = {
      {"unknown root", servers_.good_port, "", "good.log"},
      {"another root handed in", servers_.good_port, servers_.other_root, "good.log"},
      {"other name", servers_.wrong_name_port, servers_.root, "wrong-name.log"},
  };
  for (const Case& c : cases) {
    RecordingSink sink;
    std::string record;
    auto got = request(url(c.port), c.roots, sink, c.log, record);
    ASSERT_FALSE(got) << c.name;
    const std::vector<std::string>& messages = got.error().messages();
    ASSERT_EQ(messages.size(), 3u) << c.name << ": " << got.error().to_string();
    EXPECT_EQ(messages[0], "Echec de la requete vers " + url(c.port)) << c.name;
    EXPECT_EQ(messages[1], "Certificat du serveur refuse") << c.name << ": " << got.error().to_string();
    EXPECT_FALSE(sink.began) << c.name;
    if (request_withheld_from_refused_server()) {
      EXPECT_EQ(record, "no request") << c.name;
    }
  }
}

// The system's own certificate locations are never read: were they, OpenSSL's variables would bring the test root in.
// WinHTTP reads no such variables; the request is refused all the same.
TEST_F(HttpsTest, IgnoresTheSystemsDefaultCertificateLocations) {
  const ScopedVariable file("SSL_CERT_FILE", (servers_.folder() / "root.pem").string());
  const ScopedVariable dir("SSL_CERT_DIR", servers_.folder().string());
  RecordingSink sink;
  std::string record;
  auto got = request(url(servers_.good_port), "", sink, "good.log", record);
  ASSERT_FALSE(got);
  ASSERT_GE(got.error().messages().size(), 2u) << got.error().to_string();
  EXPECT_EQ(got.error().messages()[1], "Certificat du serveur refuse");
}

TEST_F(HttpsTest, RefusesARedirectToPlainHttpWhenHttpsOnly) {
  HttpClientSettings settings;
  settings.extra_root_certificates = servers_.root;
  settings.redirect_rule = [](const Url&, std::span<const Url>) { return true; };
  auto client = make_http_client(settings);
  ASSERT_TRUE(client) << client.error().to_string();
  RecordingSink sink;
  auto got = (*client)->get(*parse_url(url(servers_.redirect_port)), sink);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().to_string(), "Echec de la requete vers " + url(servers_.redirect_port) +
                                         ": HTTPS obligatoire pour http://127.0.0.1:1/m.json");
}

}  // namespace
}  // namespace kvr
