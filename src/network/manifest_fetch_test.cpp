/*
 * Runs fetch_manifest against a loopback TestHttpServer. Each test routes paths to canned
 * responses, builds a ManifestSource through parse_manifest_url and policy_client_settings with
 * local HTTP allowed, then checks either the manifest or the exact error text. The cases cover
 * redirect hops up to the limit, redirects and package URLs outside the policy, a status error,
 * the size cap with and without Content-Length, a body cut short, a silent server and validation
 * failures. server.requests() records each request head received, which shows how many hops were
 * actually made.
 */
#include "network/manifest_fetch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "network/access_policy.h"
#include "network/testing/test_http_server.h"

namespace kvr {
namespace {

using std::chrono::milliseconds;

// A valid manifest whose two packages come from `loader_url` and `mod_url`.
std::string manifest_json(const std::string& loader_url, const std::string& mod_url) {
  // The same 64-character hex string is every sha256 and the revision; fetch_manifest fetches no
  // package bytes, so only its form is checked.
  const std::string digest(64, 'a');
  const auto file = [&digest](const std::string& target) {
    return R"({"entry":"pack/)" + target + R"(","target":")" + target + R"(","sha256":")" + digest +
           R"(","size":10,"mode":"replace"})";
  };
  const auto package = [&digest](const std::string& id, const std::string& url, const std::string& files) {
    return R"({"id":")" + id + R"(","version":"1.0.0","url":")" + url + R"(","sha256":")" + digest +
           R"(","bytes":100,"files":[)" + files + "]}";
  };
  // The loader package comes first with two files and Mod-A second, which is why tests read
  // packages[1] as Mod-A; ReturnsValidationErrors rewrites the "schema_version":1 text here.
  return R"({"schema_version":1,"revision":")" + digest + R"(","server":"KVR","game_version":"0.218.21","packages":[)" +
         package("BepInExPack", loader_url, file("winhttp.dll") + "," + file("BepInEx/core/BepInEx.Preloader.dll")) +
         "," + package("Mod-A", mod_url, file("BepInEx/plugins/ModA.dll")) + "]}";
}

class FetchManifestTest : public ::testing::Test {
 protected:
  // The server listens in its constructor, so a failed listen ends each test here before any
  // request is made.
  void SetUp() override { ASSERT_TRUE(server.started()); }

  // The source of a run with --allow-local-http and the manifest at `path` of the local server. The client's own
  // limit stands in for the 30 seconds, so that a silent server costs a test a fraction of a second.
  ManifestSource source(const std::string& path = "/manifest.json", milliseconds limit = std::chrono::seconds(10)) {
    // true allows plain http, which the loopback server needs.
    auto url = parse_manifest_url(server.url(path), true);
    EXPECT_TRUE(url) << url.error().to_string();
    HttpClientSettings settings = policy_client_settings(*url, true);
    settings.request_limit = limit;
    auto client = make_http_client(std::move(settings));
    EXPECT_TRUE(client) << client.error().to_string();
    return ManifestSource{*url, *client, true};
  }

  std::string good_manifest() { return manifest_json(server.url("/loader.zip"), server.url("/mod-a.zip?v=1")); }

  // The text of request_failure: the original URL, then the cause, even when the failure came on a
  // later hop.
  std::string failure(const std::string& path, const std::string& cause) {
    return "Echec de la requete vers " + server.url(path) + ": " + cause;
  }

  std::string error_of(const ManifestSource& manifest_source) {
    auto fetched = fetch_manifest(manifest_source);
    EXPECT_FALSE(fetched);
    // A fetch that unexpectedly succeeds yields "(fetched)", so the caller's comparison fails with
    // readable text instead of reading the error of a success.
    return fetched ? std::string("(fetched)") : fetched.error().to_string();
  }

  TestHttpServer server;
};

TEST_F(FetchManifestTest, ReturnsTheValidatedManifest) {
  server.route("/manifest.json", reply(good_manifest()));
  auto fetched = fetch_manifest(source());
  ASSERT_TRUE(fetched) << fetched.error().to_string();
  ASSERT_EQ(fetched->packages.size(), 2u);
  EXPECT_EQ(fetched->packages[1].id, "Mod-A");
  EXPECT_EQ(fetched->packages[1].url, server.url("/mod-a.zip?v=1"));
  EXPECT_EQ(server.requests().size(), 1u);
}

// The hops use an absolute path, an absolute URL and the relative "r4", resolved against /r3 to
// /r4; the five requests are the original and the four targets.
TEST_F(FetchManifestTest, FollowsFourRedirects) {
  server.route("/manifest.json", redirect_to("/r1", 301));
  server.route("/r1", redirect_to("/r2", 302));
  server.route("/r2", redirect_to(server.url("/r3"), 307));
  server.route("/r3", redirect_to("r4", 308));
  server.route("/r4", reply(good_manifest()));
  auto fetched = fetch_manifest(source());
  ASSERT_TRUE(fetched) << fetched.error().to_string();
  EXPECT_EQ(server.requests().size(), 5u);
}

TEST_F(FetchManifestTest, RefusesTheFifthRedirect) {
  // Routes /manifest.json to /r1 and each /rN to /rN+1 up to /r4 to /r5; the redirect from /r4 is
  // the fifth and is refused, so /r5 is never requested and five requests arrive.
  for (int hop = 0; hop < 5; ++hop) {
    const std::string from = hop == 0 ? "/manifest.json" : "/r" + std::to_string(hop);
    server.route(from, redirect_to("/r" + std::to_string(hop + 1)));
  }
  server.route("/r5", reply(good_manifest()));
  EXPECT_EQ(error_of(source()), failure("/manifest.json", "Redirection refusee vers " + server.url("/r5") +
                                                              ": Redirection de telechargement non autorisee"));
  EXPECT_EQ(server.requests().size(), 5u);
}

TEST_F(FetchManifestTest, RefusesARedirectOutsideThePolicy) {
  const std::string port = std::to_string(server.port());
  // Each target differs from the allowed source in one way: the name localhost, another port,
  // another scheme and host, an empty fragment, or a user name.
  const std::string targets[] = {
      "http://localhost:" + port + "/manifest2.json",      "http://127.0.0.1:1/manifest2.json",
      "https://elsewhere.example/manifest.json",           "http://127.0.0.1:" + port + "/manifest2.json#",
      "http://user@127.0.0.1:" + port + "/manifest2.json",
  };
  for (const std::string& target : targets) {
    server.route("/manifest.json", redirect_to(target));
    // A user name is never quoted.
    std::string shown = parse_url(target)->href();
    // Removing the five characters of "user@" gives the href as the error quotes it.
    if (const std::size_t at = shown.find("user@"); at != std::string::npos) shown.erase(at, 5);
    EXPECT_EQ(error_of(source()), failure("/manifest.json", "Redirection refusee vers " + shown +
                                                                ": Redirection de telechargement non autorisee"))
        << target;
  }
  // One request per target: the refused redirect is never followed.
  EXPECT_EQ(server.requests().size(), std::size(targets));
}

TEST_F(FetchManifestTest, ReturnsTheStatusErrorOf404) {
  // No route is set for /missing.json, so the server's default 404 answers.
  EXPECT_EQ(error_of(source("/missing.json")), failure("/missing.json", "Statut HTTP 404"));
}

TEST_F(FetchManifestTest, ReadsAnEmptyBodyAsInvalidJson) {
  server.route("/manifest.json", reply(""));
  // The expected text comes from parse_manifest itself, so the test follows the parser's wording
  // while checking that fetch_manifest adds no context to it.
  const Result<Manifest> expected = parse_manifest("");
  ASSERT_FALSE(expected);
  ASSERT_EQ(expected.error().messages().front(), "Manifeste JSON invalide");
  EXPECT_EQ(error_of(source()), expected.error().to_string());
}

TEST_F(FetchManifestTest, AcceptsFourMebibytesAndRefusesOneByteMore) {
  struct Case {
    std::size_t size;
    bool declare_length;
    bool accepted;
  };
  // Exactly the cap passes and one byte more fails, with and without Content-Length; four times
  // the cap without a length shows the read is cut off rather than buffered.
  const Case cases[] = {
      {kMaxManifestBytes, true, true},       {kMaxManifestBytes, false, true},
      {kMaxManifestBytes + 1, true, false},  {kMaxManifestBytes + 1, false, false},
      {4 * kMaxManifestBytes, false, false},
  };
  for (const Case& c : cases) {
    // JSON white space after the value pads the document to the size wanted.
    std::string body = good_manifest();
    // Spaces after the JSON value pad the manifest to exactly c.size bytes.
    body.resize(c.size, ' ');
    server.route("/manifest.json", c.declare_length ? reply(body) : reply_without_length(body));
    auto fetched = fetch_manifest(source());
    EXPECT_EQ(fetched.has_value(), c.accepted) << c.size;
    // An accepted case that wrongly fails, or a refused one that passes, is already reported on
    // the line above.
    if (!c.accepted && !fetched) {
      EXPECT_EQ(fetched.error().to_string(), "Manifeste trop volumineux") << c.size;
    }
  }
}

TEST_F(FetchManifestTest, RefusesAManifestShorterThanDeclared) {
  // What arrives is a whole manifest by itself: only the declared length shows that it was cut short.
  const std::string manifest = good_manifest();
  // The declared length is 100 bytes more than the manifest.size() bytes sent before the server
  // closes the connection.
  server.route("/manifest.json", closed_after(reply(manifest + std::string(100, ' ')), manifest.size()));
  EXPECT_EQ(error_of(source()),
            failure("/manifest.json", "Echec du transfert HTTP: connection closed before the end of the body"));
}

TEST_F(FetchManifestTest, FailsAtTheTimeLimitWhenTheServerNeverAnswers) {
  // silence() holds the request until the server stops, so only the client's 300 ms limit ends it.
  server.route("/manifest.json", silence());
  EXPECT_EQ(error_of(source("/manifest.json", milliseconds(300))),
            failure("/manifest.json", "Delai de la requete depasse"));
}

TEST_F(FetchManifestTest, ReturnsValidationErrors) {
  std::string text = good_manifest();
  // 18 is the length of "schema_version":1, so only the version digit changes.
  text.replace(text.find(R"("schema_version":1)"), 18, R"("schema_version":2)");
  server.route("/manifest.json", reply(text));
  EXPECT_EQ(error_of(source()), "Version de manifeste non prise en charge : 2");
}

TEST_F(FetchManifestTest, ChecksEveryPackageUrl) {
  const std::string port = std::to_string(server.port());
  struct Case {
    std::string mod_url;
    std::string error;
  };
  // The first two fail in parse_url and return its message alone; the others parse and are refused
  // by the policy: another port, the name localhost, an empty fragment, and a host that only has
  // kModRepositoryDomain's text at its end.
  const Case cases[] = {
      {"mod-a.zip", "relative URL without a base"},
      {"http://127.0.0.1:99999/mod-a.zip", "invalid port number"},
      {"http://127.0.0.1:9090/mod-a.zip", "Source non autorisee pour Mod-A"},
      {"http://localhost:" + port + "/mod-a.zip", "Source non autorisee pour Mod-A"},
      {"http://127.0.0.1:" + port + "/mod-a.zip#", "Source non autorisee pour Mod-A"},
      {"https://evil" + std::string(kModRepositoryDomain) + "/mod-a.zip", "Source non autorisee pour Mod-A"},
  };
  for (const Case& c : cases) {
    server.route("/manifest.json", reply(manifest_json(server.url("/loader.zip"), c.mod_url)));
    EXPECT_EQ(error_of(source()), c.error) << c.mod_url;
  }
}

TEST_F(FetchManifestTest, AllowsPackagesOnTheAllowListedHosts) {
  // The exact CDN host is allowed, and so is a subdomain of the mod repository domain with an
  // explicit port 443 and a query.
  server.route("/manifest.json",
               reply(manifest_json("https://" + std::string(kCdnHost) + "/live/loader.zip",
                                   "https://a.b." + std::string(kModRepositoryDomain) + ":443/mod-a.zip?x=1")));
  auto fetched = fetch_manifest(source());
  EXPECT_TRUE(fetched) << fetched.error().to_string();
}

}  // namespace
}  // namespace kvr
