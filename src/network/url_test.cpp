#include "network/url.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>

#include "network/url_test_platform.h"

namespace kvr {
namespace {

// ---------------------------------------------------------------------------------------------------------------
// The Web Platform Tests' URL data (tests/data/url, see PROVENANCE.md there).

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool is_surrogate_escape(std::string_view text, std::size_t pos, unsigned low, unsigned high) {
  if (pos + 6 > text.size() || text[pos] != '\\' || text[pos + 1] != 'u') return false;
  const unsigned value = std::stoul(std::string(text.substr(pos + 2, 4)), nullptr, 16);
  return value >= low && value <= high;
}

// The data holds unpaired surrogates (\uD800), which a browser turns into U+FFFD before its URL parser sees the
// text and which a JSON reader for UTF-8 refuses. This makes the same replacement in the JSON text.
std::string replace_unpaired_surrogates(std::string_view text) {
  std::string out;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '"') in_string = !in_string;
    if (!in_string || text[i] != '\\') {
      out += text[i];
      continue;
    }
    if (is_surrogate_escape(text, i, 0xD800, 0xDBFF) && is_surrogate_escape(text, i + 6, 0xDC00, 0xDFFF)) {
      out += text.substr(i, 12);
      i += 11;
    } else if (is_surrogate_escape(text, i, 0xD800, 0xDFFF)) {
      out += "\\uFFFD";
      i += 5;
    } else {
      out += text.substr(i, 2);  // any other escape, kept whole so that \" does not end the string
      i += 1;
    }
  }
  return out;
}

nlohmann::json read_wpt_data(const std::string& name) {
  const std::string text = read_text(std::string(KVR_URL_TEST_DATA) + "/" + name);
  return nlohmann::json::parse(replace_unpaired_surrogates(text), nullptr, /*allow_exceptions=*/false);
}

std::string describe(const std::string& input, const std::string& base) {
  return "input " + nlohmann::json(input).dump() + " base " + nlohmann::json(base).dump();
}

// The platform's reason for not running an entry, or "" to run it.
std::string_view skip_reason(std::string_view file, std::string_view input) {
  for (const WptSkip& skip : platform_wpt_skips()) {
    if (skip.file == file && skip.input == input) return skip.reason;
  }
  return "";
}

std::size_t skip_count(std::string_view file) {
  std::size_t count = 0;
  for (const WptSkip& skip : platform_wpt_skips()) count += skip.file == file ? 1 : 0;
  return count;
}

void expect_matches(const Url& url, const nlohmann::json& entry, const std::string& label) {
  const std::map<std::string, std::string> actual = {
      {"href", url.href()},
      {"protocol", url.protocol()},
      {"username", url.username()},
      {"password", url.password()},
      {"host", url.host_port()},
      {"hostname", url.hostname()},
      {"port", url.port_text()},
      {"pathname", url.pathname()},
      {"search", url.search()},
      {"hash", url.hash()},
      {"origin", url.origin().serialize()},
  };
  for (const auto& [getter, value] : actual) {
    if (!entry.contains(getter)) continue;
    EXPECT_EQ(value, entry[getter].get<std::string>()) << getter << " of " << label;
  }
}

TEST(UrlWpt, UrlTestData) {
  const nlohmann::json data = read_wpt_data("urltestdata.json");
  ASSERT_TRUE(data.is_array()) << "urltestdata.json missing or unreadable";
  std::size_t run = 0;
  std::size_t skipped = 0;
  for (const nlohmann::json& entry : data) {
    if (!entry.is_object()) continue;  // comment strings
    const std::string input = entry["input"].get<std::string>();
    const std::string base_text = entry["base"].is_null() ? "" : entry["base"].get<std::string>();
    const std::string label = describe(input, base_text);
    if (!skip_reason("urltestdata.json", input).empty()) {
      ++skipped;
      continue;
    }
    ++run;
    Result<Url> base = Url{};
    if (!entry["base"].is_null()) {
      base = parse_url(base_text);
      ASSERT_TRUE(base) << "base of " << label << ": " << base.error().to_string();
    }
    const Result<Url> url = parse_url(input, entry["base"].is_null() ? nullptr : &*base);
    if (entry.value("failure", false)) {
      EXPECT_FALSE(url) << label << " parsed as " << (url ? url->href() : "");
      continue;
    }
    if (!url) {
      ADD_FAILURE() << label << ": " << url.error().to_string();
      continue;
    }
    expect_matches(*url, entry, label);
  }
  // Every entry runs, non-special schemes included, except the platform's listed ones; a listed entry that the
  // data no longer holds shows up here as a mismatch.
  EXPECT_EQ(run + skipped, 601u);
  EXPECT_EQ(skipped, skip_count("urltestdata.json"));
}

TEST(UrlWpt, ToAscii) {
  const nlohmann::json data = read_wpt_data("toascii.json");
  ASSERT_TRUE(data.is_array()) << "toascii.json missing or unreadable";
  std::size_t run = 0;
  std::size_t skipped = 0;
  for (const nlohmann::json& entry : data) {
    if (!entry.is_object()) continue;
    const std::string input = entry["input"].get<std::string>();
    if (!skip_reason("toascii.json", input).empty()) {
      ++skipped;
      continue;
    }
    ++run;
    const Result<Url> url = parse_url("https://" + input + "/x");
    if (entry["output"].is_null()) {
      EXPECT_FALSE(url) << nlohmann::json(input).dump() << " parsed as " << (url ? url->href() : "");
      continue;
    }
    const std::string output = entry["output"].get<std::string>();
    if (!url) {
      ADD_FAILURE() << nlohmann::json(input).dump() << ": " << url.error().to_string();
      continue;
    }
    EXPECT_EQ(url->host_port(), output) << nlohmann::json(input).dump();
    EXPECT_EQ(url->hostname(), output) << nlohmann::json(input).dump();
    EXPECT_EQ(url->pathname(), "/x") << nlohmann::json(input).dump();
    EXPECT_EQ(url->href(), "https://" + output + "/x") << nlohmann::json(input).dump();
  }
  EXPECT_EQ(run + skipped, 43u);
  EXPECT_EQ(skipped, skip_count("toascii.json"));
}

// ---------------------------------------------------------------------------------------------------------------
// What the tool relies on, written out.

std::string error_text(const Result<Url>& url) { return url ? "" : url.error().to_string(); }

Url parse_or_fail(std::string_view text) {
  Result<Url> url = parse_url(text);
  EXPECT_TRUE(url) << text << ": " << error_text(url);
  return url ? *url : Url{};
}

TEST(Url, SameOriginComparesSchemeHostAndPort) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"https://example.org/a", "https://EXAMPLE.org:443/b?q#f", true},
      {"https://example.org/", "http://example.org/", false},
      {"https://example.org/", "https://example.org:8443/", false},
      {"https://example.org/", "https://www.example.org/", false},
      {"https://user:pw@example.org/", "https://example.org/", true},
      {"http://127.0.0.1:8080/m.json", "http://127.0.0.1:8080/p.zip", true},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:9090/", false},
      {"http://localhost:8080/", "http://127.0.0.1:8080/", false},
      {"http://[::1]:8080/", "http://[0:0::1]:8080/x", true},
      {"http://0x7f.1/", "http://127.0.0.1/", true},
      {"https://b\xC3\xBC"
       "cher.example/",
       "https://xn--bcher-kva.example/", true},
      {"blob:https://example.org/3f2a", "https://example.org/", true},
      {"data:text/plain,x", "data:text/plain,x", false},
      {"file:///C:/mods/a.zip", "file:///C:/mods/a.zip", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(same_origin(parse_or_fail(c.a).origin(), parse_or_fail(c.b).origin()), c.same) << c.a << " vs " << c.b;
  }
}

TEST(Url, OriginSerialization) {
  EXPECT_EQ(parse_or_fail("https://Example.org:8443/x?y").origin().serialize(), "https://example.org:8443");
  EXPECT_EQ(parse_or_fail("http://[::1]:80/").origin().serialize(), "http://[::1]");
  EXPECT_EQ(parse_or_fail("sc://host/").origin().serialize(), "null");
}

TEST(Url, DefaultPortIsDropped) {
  struct Case {
    const char* input;
    const char* href;
    const char* port;
    std::optional<std::uint16_t> port_or_default;
  };
  const Case cases[] = {
      {"https://example.org:443/", "https://example.org/", "", 443},
      {"https://example.org:00443/", "https://example.org/", "", 443},
      {"https://example.org:/", "https://example.org/", "", 443},
      {"http://example.org:80/", "http://example.org/", "", 80},
      {"http://example.org:443/", "http://example.org:443/", "443", 443},
      {"https://example.org:0080/", "https://example.org:80/", "80", 80},
      {"ws://example.org:80/", "ws://example.org/", "", 80},
      {"wss://example.org:443/", "wss://example.org/", "", 443},
      {"ftp://example.org:21/", "ftp://example.org/", "", 21},
      {"sc://example.org:80/", "sc://example.org:80/", "80", 80},
      {"sc://example.org/", "sc://example.org/", "", std::nullopt},
  };
  for (const Case& c : cases) {
    const Url url = parse_or_fail(c.input);
    EXPECT_EQ(url.href(), c.href) << c.input;
    EXPECT_EQ(url.port_text(), c.port) << c.input;
    EXPECT_EQ(url.port_or_default(), c.port_or_default) << c.input;
  }
}

TEST(Url, ResolvesLocationReferencesAgainstTheRequestUrl) {
  const Url base = parse_or_fail("https://cdn.example.org/packages/a/b.zip?sig=1#top");
  struct Case {
    const char* location;
    const char* href;
  };
  const Case cases[] = {
      {"c.zip", "https://cdn.example.org/packages/a/c.zip"},
      {"../c.zip", "https://cdn.example.org/packages/c.zip"},
      {"../../../../c.zip", "https://cdn.example.org/c.zip"},
      {"./%2e/c.zip", "https://cdn.example.org/packages/a/c.zip"},
      {"/root.zip", "https://cdn.example.org/root.zip"},
      {"//other.example/x", "https://other.example/x"},
      {"\\\\other.example\\x", "https://other.example/x"},
      {"?sig=2", "https://cdn.example.org/packages/a/b.zip?sig=2"},
      {"#end", "https://cdn.example.org/packages/a/b.zip?sig=1#end"},
      {"", "https://cdn.example.org/packages/a/b.zip?sig=1"},
      {" \t/spaced\n ", "https://cdn.example.org/spaced"},
      {"https:c.zip", "https://cdn.example.org/packages/a/c.zip"},
      {"http:c.zip", "http://c.zip/"},
      {"http://elsewhere.example/y", "http://elsewhere.example/y"},
      {"data:x", "data:x"},
  };
  for (const Case& c : cases) {
    const Result<Url> url = parse_url(c.location, &base);
    ASSERT_TRUE(url) << c.location << ": " << error_text(url);
    EXPECT_EQ(url->href(), c.href) << c.location;
  }
}

TEST(Url, Ipv6IsSerializedCompressedInBrackets) {
  struct Case {
    const char* input;
    const char* hostname;
  };
  const Case cases[] = {
      {"http://[0:0:0:0:0:0:0:1]/", "[::1]"},
      {"http://[::]/", "[::]"},
      {"http://[1::]/", "[1::]"},
      {"http://[2001:DB8:0:0:1:0:0:1]/", "[2001:db8::1:0:0:1]"},
      {"http://[1:0:0:2:0:0:0:3]/", "[1:0:0:2::3]"},
      {"http://[2001:db8:0:1:1:1:1:1]/", "[2001:db8:0:1:1:1:1:1]"},
      {"http://[0001:0002:0000::00ff]/", "[1:2::ff]"},
      {"http://[::ffff:192.168.0.1]/", "[::ffff:c0a8:1]"},
      {"http://[1:2:3:4:5:6:7:8]:8080/", "[1:2:3:4:5:6:7:8]"},
  };
  for (const Case& c : cases) {
    const Url url = parse_or_fail(c.input);
    EXPECT_EQ(url.hostname(), c.hostname) << c.input;
    ASSERT_TRUE(url.host()) << c.input;
    EXPECT_EQ(url.host()->kind, HostKind::kIpv6) << c.input;
  }
}

TEST(Url, Ipv4AcceptsEveryNumberForm) {
  struct Case {
    const char* input;
    const char* hostname;
  };
  const Case cases[] = {
      {"http://0x7f.0.0.1/", "127.0.0.1"},
      {"http://0177.0.0.1/", "127.0.0.1"},
      {"http://2130706433/", "127.0.0.1"},
      {"http://0x7F000001/", "127.0.0.1"},
      {"http://127.1/", "127.0.0.1"},
      {"http://127.0.1/", "127.0.0.1"},
      {"http://192.168.257/", "192.168.1.1"},
      {"http://0X7F.00.0x0.01./", "127.0.0.1"},
      {"http://4294967295/", "255.255.255.255"},
      {"http://%31%32%37.0.0.1/", "127.0.0.1"},
      {"http://0x/", "0.0.0.0"},
      {"http://1.2.3.08.example/", "1.2.3.08.example"},
  };
  for (const Case& c : cases) {
    const Url url = parse_or_fail(c.input);
    EXPECT_EQ(url.hostname(), c.hostname) << c.input;
  }
}

TEST(Url, Credentials) {
  struct Case {
    const char* input;
    const char* username;
    const char* password;
    bool includes_credentials;
    const char* href;
  };
  const Case cases[] = {
      {"https://user:pass@example.org/", "user", "pass", true, "https://user:pass@example.org/"},
      {"https://user@example.org/", "user", "", true, "https://user@example.org/"},
      {"https://:pass@example.org/", "", "pass", true, "https://:pass@example.org/"},
      {"https://:@example.org/", "", "", false, "https://example.org/"},
      {"https://a@b@example.org/", "a%40b", "", true, "https://a%40b@example.org/"},
      {"https://us er:p:w@example.org/", "us%20er", "p%3Aw", true, "https://us%20er:p%3Aw@example.org/"},
      {"https://example.org/@x", "", "", false, "https://example.org/@x"},
  };
  for (const Case& c : cases) {
    const Url url = parse_or_fail(c.input);
    EXPECT_EQ(url.username(), c.username) << c.input;
    EXPECT_EQ(url.password(), c.password) << c.input;
    EXPECT_EQ(url.includes_credentials(), c.includes_credentials) << c.input;
    EXPECT_EQ(url.href(), c.href) << c.input;
  }
}

TEST(Url, QueryAndFragmentArePresentEvenWhenEmpty) {
  const Url url = parse_or_fail("https://example.org/m.json?#");
  EXPECT_EQ(url.query(), "");
  EXPECT_EQ(url.fragment(), "");
  EXPECT_EQ(url.search(), "");
  EXPECT_EQ(url.hash(), "");
  EXPECT_EQ(url.href(), "https://example.org/m.json?#");
  const Url plain = parse_or_fail("https://example.org/m.json");
  EXPECT_FALSE(plain.query());
  EXPECT_FALSE(plain.fragment());
}

TEST(Url, RefusesWithOurOwnMessages) {
  struct Case {
    const char* input;
    const char* error;
  };
  const Case cases[] = {
      {"", "relative URL without a base"},
      {"example.org/manifest.json", "relative URL without a base"},
      {"https://", "missing host"},
      {"https://user@/", "missing host"},
      {"https://example.org:65536/", "invalid port number"},
      {"https://example.org:8a/", "invalid port number"},
      {"https://256.0.0.1/", "invalid IPv4 address"},
      {"https://1.2.3.4.5/", "invalid IPv4 address"},
      {"https://4294967296/", "invalid IPv4 address"},
      {"https://08/", "invalid IPv4 address"},
      {"https://example.09/", "invalid IPv4 address"},
      {"https://[::1/", "invalid IPv6 address"},
      {"https://[1::2::3]/", "invalid IPv6 address"},
      {"https://[1:2:3:4:5:6:7:8:9]/", "invalid IPv6 address"},
      {"https://[::1.2.3]/", "invalid IPv6 address"},
      {"https://exa mple.org/", "forbidden host code point"},
      {"https://exa%20mple.org/", "forbidden host code point"},
      {"https://exa%25mple.org/", "forbidden host code point"},
      {"sc://a<b/", "forbidden host code point"},
      {"https://\xEF\xBF\xBD.example/", "invalid domain"},
      {"https://example.org/\xFF", "invalid UTF-8"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_text(parse_url(c.input)), c.error) << c.input;
}

TEST(Url, FileUrlsKeepDriveLettersAndDropLocalhost) {
  const Url base = parse_or_fail("file:///C:/mods/a/b.zip");
  struct Case {
    const char* input;
    const Url* base;
    const char* href;
  };
  const Case cases[] = {
      {"file:///C:/mods/a.zip", nullptr, "file:///C:/mods/a.zip"},
      {"file:///C|/mods/a.zip", nullptr, "file:///C:/mods/a.zip"},
      {"file://C|/mods/a.zip", nullptr, "file:///C:/mods/a.zip"},
      {"file:c:\\mods\\a.zip", nullptr, "file:///c:/mods/a.zip"},
      {"file:///C:/../a.zip", nullptr, "file:///C:/a.zip"},
      {"file://localhost/etc/hosts", nullptr, "file:///etc/hosts"},
      {"file://Server/share/a.zip", nullptr, "file://server/share/a.zip"},
      {"/other.zip", &base, "file:///C:/other.zip"},
      {"../../../x.zip", &base, "file:///C:/x.zip"},
      {"/D:/x.zip", &base, "file:///D:/x.zip"},
      {"D:/x.zip", &base, "d:/x.zip"},  // without a slash first, "D:" reads as a scheme
      {"?q", &base, "file:///C:/mods/a/b.zip?q"},
  };
  for (const Case& c : cases) {
    const Result<Url> url = parse_url(c.input, c.base);
    ASSERT_TRUE(url) << c.input << ": " << error_text(url);
    EXPECT_EQ(url->href(), c.href) << c.input;
  }
}

TEST(Url, RelativeReferenceNeedsAHierarchicalBase) {
  const Url base = parse_or_fail("mailto:admin@example.org");
  EXPECT_EQ(error_text(parse_url("manifest.json", &base)), "relative URL against a URL with an opaque path");
  const Result<Url> fragment_only = parse_url("#x", &base);
  ASSERT_TRUE(fragment_only);
  EXPECT_EQ(fragment_only->href(), "mailto:admin@example.org#x");
}

}  // namespace
}  // namespace kvr
