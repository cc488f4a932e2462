/*
 * Checks the download access policy against the allow-list of this build and against a fixed pair
 * of hosts, and checks the two rules for package URLs: same origin as the manifest, or an
 * allow-listed host on port 443, with local http only when its flag is set. Manifest URL parsing
 * is checked for the exact text it normalises to and for the exact French messages it refuses
 * with. The HTTP client settings are checked for their limits and for a redirect rule that caps
 * the hops and reuses the policy.
 */
#include "network/access_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvr {
namespace {

// Parses a URL that a case needs and records a test failure if it does not parse. The default Url
// it then returns lets the loop go on, so the case fails on its own expectation instead of
// stopping the whole table.
Url url(const std::string& text) {
  auto parsed = parse_url(text);
  // gtest streams the message only when the check fails, so error() is read only when there is an
  // error.
  EXPECT_TRUE(parsed) << text << ": " << parsed.error().to_string();
  return parsed ? *parsed : Url();
}

// The cases expect other hosts of this manifest's domain, and other ports on it, to be refused, so
// what they accept on its own host comes from the same-origin rule rather than the allow-list.
constexpr const char* kManifest = "https://mods.kvr.example/client/manifest.json";
// The allow-list of this build: the cases follow the settings the tool was configured with.
const std::string kDomain(kModRepositoryDomain);
const std::string kCdn(kCdnHost);
// The last label of the repository domain ("io" for "thunderstore.io"), or the whole of a one-label domain.
const std::string kDomainTail = kDomain.substr(kDomain.rfind('.') + 1);
// A manifest on the IPv4 loopback over plain http, for the cases that turn the local-http option
// on or off.
constexpr const char* kLocalManifest = "http://127.0.0.1:8080/manifest.json";

// Cases are built from the configured domain and content-delivery host, so the table holds for any
// build. The lookalikes must fail: a prefix glued on without a dot, the domain followed by more
// labels or by a trailing dot, and the domain with its first character dropped.
TEST(IsAllowedDownloadHost, FollowsTheBuildSettings) {
  struct Case {
    std::string host;
    bool expected;
  };
  // A subdomain of the content-delivery host is expected to pass exactly when that host ends with
  // "." plus the domain, since the content-delivery rule alone matches only the exact name.
  const Case cases[] = {
      {kDomain, true},
      {kCdn, true},
      {"a." + kDomain, true},
      {"a.b." + kDomain, true},   // two levels below the domain
      {"evil" + kDomain, false},  // ends with the domain's text, without the dot
      {kDomain + ".evil.example", false},
      {kDomain + ".", false},
      {kDomain.substr(1), false},
      {"x." + kCdn, kCdn.ends_with("." + kDomain)},  // only through the domain rule
      {"", false},
      {"[::1]", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_allowed_download_host(c.host), c.expected) << c.host;
  // The last label alone must be refused. When the domain has no dot, rfind gives npos and npos +
  // 1 wraps to 0, so the tail is the whole domain, which is allowed; the check is then skipped.
  if (kDomainTail != kDomain) {
    EXPECT_FALSE(is_allowed_download_host(kDomainTail));
  }
}

TEST(IsAllowedDownloadHost, TakesTheContentDeliveryHostExactly) {
  // With the shipped settings the content-delivery host lies under the repository domain, so its subdomains pass
  // through the domain rule; a content-delivery host outside the domain shows that its own rule is exact.
  const DownloadAllowList list{"thunderstore.io", "cdn.example.net"};
  struct Case {
    const char* host;
    bool expected;
  };
  // Subdomains count only for the repository domain, so "x.cdn.example.net" and "xcdn.example.net"
  // fail while a subdomain of the domain passes. The parent "example.net" of the content-delivery
  // host is not allowed either.
  const Case cases[] = {
      {"cdn.example.net", true},   {"x.cdn.example.net", false}, {"example.net", false},
      {"xcdn.example.net", false}, {"x.thunderstore.io", true},
  };
  for (const Case& c : cases) EXPECT_EQ(is_allowed_download_host(c.host, list), c.expected) << c.host;
}

// One row for is_allowed_source: the candidate URL text, the manifest URL it is judged against,
// whether local http is allowed, and the expected verdict.
struct SourceCase {
  std::string candidate;
  const char* manifest;
  bool allow_local_http;
  bool expected;
};

TEST(IsAllowedSource, JudgesEachRule) {
  // Same origin compares the scheme, the host without regard to case, and the port with 443
  // implied for https. So "MODS...:443" matches the manifest that has no port, while ":8443"
  // matches only a manifest on 8443 too. Credentials or a fragment, even an empty "#", refuse a
  // URL under either rule.
  const SourceCase cases[] = {
      // Same origin as the manifest, whatever the path and query.
      {"https://mods.kvr.example/packages/a.zip?token=1", kManifest, false, true},
      {"https://MODS.kvr.example:443/a.zip", kManifest, false, true},
      {"https://mods.kvr.example:8443/a.zip", "https://mods.kvr.example:8443/m.json", false, true},
      {"https://mods.kvr.example:8443/a.zip", kManifest, false, false},
      {"https://other.kvr.example/a.zip", kManifest, false, false},
      // Credentials and fragments, even empty ones.
      {"https://user@mods.kvr.example/a.zip", kManifest, false, false},
      {"https://:secret@mods.kvr.example/a.zip", kManifest, false, false},
      {"https://mods.kvr.example/a.zip#", kManifest, false, false},
      {"https://mods.kvr.example/a.zip#part", kManifest, false, false},
      // Schemes other than https.
      {"http://mods.kvr.example/a.zip", kManifest, false, false},
      {"ftp://" + kDomain + "/a.zip", kManifest, false, false},
      // The allow-list, on port 443 only, explicit or implied.
      {"https://" + kDomain + "/a.zip", kManifest, false, true},
      {"https://" + kDomain + ":443/a.zip", kManifest, false, true},
      {"https://" + kDomain + ":8443/a.zip", kManifest, false, false},
      {"https://a.b." + kDomain + "/a.zip", kManifest, false, true},
      {"https://evil" + kDomain + "/a.zip", kManifest, false, false},
      {"https://" + kCdn + "/live/a.zip", kManifest, false, true},
      {"http://" + kCdn + "/a.zip", kManifest, false, false},
      {"https://" + kCdn + "/a.zip#", kManifest, false, false},
  };
  for (const SourceCase& c : cases) {
    // Both texts go through url(), so a row whose URL does not parse shows up as a parse failure
    // as well as a wrong verdict.
    EXPECT_EQ(is_allowed_source(url(c.candidate), url(c.manifest), c.allow_local_http), c.expected)
        << c.candidate << " against " << c.manifest;
  }
}

TEST(IsAllowedSource, AllowsLocalHttpOnlyOnTheManifestOrigin) {
  const SourceCase cases[] = {
      {"http://127.0.0.1:8080/a.zip", kLocalManifest, true, true},
      {"http://127.0.0.1:8080/a.zip", kLocalManifest, false, false},
      {"http://127.0.0.1:9090/a.zip", kLocalManifest, true, false},
      {"http://localhost:8080/a.zip", kLocalManifest, true, false},
      {"http://0x7f.0.0.1:8080/a.zip", kLocalManifest, true, true},  // IPv4 in another number form
      {"http://127.0.0.2:8080/a.zip", kLocalManifest, true, false},
      {"http://127.0.0.1:8080/a.zip#", kLocalManifest, true, false},
      {"http://user@127.0.0.1:8080/a.zip", kLocalManifest, true, false},
      {"http://[::1]:8080/a.zip", "http://[::1]:8080/manifest.json", true, true},
      {"http://[0:0::1]:8080/a.zip", "http://[::1]:8080/manifest.json", true, true},
      {"http://[::1]:8080/a.zip", kLocalManifest, true, false},
      {"http://[::1]:8080/a.zip", "http://[::1]:8080/manifest.json", false, false},
      // An https URL on a local address is judged like any other.
      {"https://127.0.0.1:8080/a.zip", kLocalManifest, true, false},
      {"https://127.0.0.1:8443/a.zip", "https://127.0.0.1:8443/m.json", true, true},
      {"https://" + kDomain + "/a.zip", kLocalManifest, true, true},
      {"http://" + kDomain + "/a.zip", kLocalManifest, true, false},
  };
  for (const SourceCase& c : cases) {
    EXPECT_EQ(is_allowed_source(url(c.candidate), url(c.manifest), c.allow_local_http), c.expected)
        << c.candidate << " against " << c.manifest << (c.allow_local_http ? " with" : " without") << " local http";
  }
}

// href shows the normalised form: scheme and host lower-cased, the default port 443 dropped, and
// path and query kept as given.
TEST(ParseManifestUrl, AcceptsHttpsAndLocalHttpWithTheOption) {
  struct Case {
    const char* text;
    bool allow_local_http;
    const char* href;
  };
  const Case cases[] = {
      {"https://mods.kvr.example/client/manifest.json", false, "https://mods.kvr.example/client/manifest.json"},
      {"https://mods.kvr.example/client/manifest.json?pack=main", false,
       "https://mods.kvr.example/client/manifest.json?pack=main"},
      {"HTTPS://Mods.KVR.example:443/m.json", false, "https://mods.kvr.example/m.json"},
      {"http://127.0.0.1:8080/manifest.json", true, "http://127.0.0.1:8080/manifest.json"},
      {"http://[::1]:8080/manifest.json", true, "http://[::1]:8080/manifest.json"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_manifest_url(c.text, c.allow_local_http);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().to_string();
    EXPECT_EQ(parsed->href(), c.href);
  }
}

// Every refusal of a URL that parses gives the same HTTPS message. The cause may be a fragment,
// credentials, http without the flag, http on a host that is not a loopback address even with the
// flag, or a file URL. Only a parse failure gets "URL du manifeste invalide: " followed by the
// parser's own text.
TEST(ParseManifestUrl, RefusesWithExactMessages) {
  struct Case {
    const char* text;
    bool allow_local_http;
    const char* error;
  };
  const Case cases[] = {
      {"https://mods.kvr.example/client/manifest.json#", false, "Le manifeste doit utiliser HTTPS"},
      {"https://admin@mods.kvr.example/client/manifest.json", false, "Le manifeste doit utiliser HTTPS"},
      {"http://mods.kvr.example/client/manifest.json", false, "Le manifeste doit utiliser HTTPS"},
      {"http://mods.kvr.example/client/manifest.json", true, "Le manifeste doit utiliser HTTPS"},
      {"http://127.0.0.1:8080/manifest.json", false, "Le manifeste doit utiliser HTTPS"},
      {"http://localhost:8080/manifest.json", true, "Le manifeste doit utiliser HTTPS"},
      {"file:///tmp/manifest.json", true, "Le manifeste doit utiliser HTTPS"},
      {"manifest.json", false, "URL du manifeste invalide: relative URL without a base"},
      {"https://mods.kvr.example:99999/m.json", false, "URL du manifeste invalide: invalid port number"},
      {"https://[::1/m.json", false, "URL du manifeste invalide: invalid IPv6 address"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_manifest_url(c.text, c.allow_local_http);
    // ASSERT_FALSE ends the test on an unexpected success, before error() would be read.
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error().to_string(), c.error) << c.text;
  }
}

TEST(PolicyClientSettings, GivesTheClientSettings) {
  // The settings are derived from the manifest URL; the test expects 20 seconds to connect and 900
  // seconds for a whole request.
  const HttpClientSettings settings = policy_client_settings(url(kManifest), false);
  EXPECT_EQ(settings.user_agent, "KVR-Mod-Manager/0.1.0");
  EXPECT_EQ(settings.connect_limit, std::chrono::seconds(20));
  EXPECT_EQ(settings.request_limit, std::chrono::seconds(900));
  EXPECT_TRUE(settings.https_only);
  EXPECT_TRUE(settings.extra_root_certificates.empty());
  // https_only is off only for a local-http manifest with the option on.
  EXPECT_FALSE(policy_client_settings(url(kLocalManifest), true).https_only);
}

TEST(PolicyClientSettings, RedirectRuleRefusesTheFifthHopAndRefusedTargets) {
  // redirect_rule takes the target and the URLs requested so far, the manifest first. After four
  // allowed redirects the list holds five URLs, and a fifth redirect is refused even to an allowed
  // host.
  const HttpClientSettings settings = policy_client_settings(url(kManifest), false);
  const Url allowed = url("https://" + kCdn + "/a.zip");
  std::vector<Url> requested{url(kManifest)};
  for (int hop = 1; hop <= 4; ++hop) {
    EXPECT_TRUE(settings.redirect_rule(allowed, requested)) << "redirect " << hop;
    requested.push_back(allowed);
  }
  EXPECT_FALSE(settings.redirect_rule(allowed, requested)) << "redirect 5";
  // {requested.data(), 1} passes only the manifest, so these refusals come from the policy and not
  // from the hop count: one for a host outside the allow-list, one for the content-delivery host
  // over plain http.
  EXPECT_FALSE(settings.redirect_rule(url("https://elsewhere.example/a.zip"), {requested.data(), 1}));
  EXPECT_FALSE(settings.redirect_rule(url("http://" + kCdn + "/a.zip"), {requested.data(), 1}));
}

}  // namespace
}  // namespace kvr
