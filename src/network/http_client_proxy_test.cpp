// curl reads proxy settings from the environment (WinHTTP does not): requests to this machine must never take them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "network/http_client.h"
#include "network/testing/recording_sink.h"
#include "network/testing/test_http_server.h"
#include "platform/testing/scoped_variable.h"

namespace kvr {
namespace {

TEST(EnvironmentProxy, NeverCarriesRequestsToLoopbackAddresses) {
  TestHttpServer server;
  TestHttpServer proxy;
  ASSERT_TRUE(server.started() && proxy.started());
  server.route("/a", reply("direct"));
  // A proxy is asked for the absolute URL.
  proxy.route(server.url("/a"), reply("through the proxy"));
  const std::string ipv6_target = "http://[::1]:" + std::to_string(server.port()) + "/a";
  proxy.route(ipv6_target, reply("through the proxy"));

  const std::optional<std::string> exceptions[] = {std::nullopt, "example.org, .example.net", "*"};
  for (const auto& listed : exceptions) {
    const std::string label = listed.value_or("(no list)");
    ScopedVariable http_proxy("http_proxy", "http://127.0.0.1:" + std::to_string(proxy.port()));
    ScopedVariable no_proxy("no_proxy", listed);
    ScopedVariable no_proxy_upper("NO_PROXY", std::nullopt);
    HttpClientSettings settings;
    settings.https_only = false;
    auto client = make_http_client(settings);
    ASSERT_TRUE(client) << client.error().to_string();

    RecordingSink sink;
    auto got = (*client)->get(*parse_url(server.url("/a")), sink);
    ASSERT_TRUE(got) << label << ": " << got.error().to_string();
    EXPECT_EQ(sink.body, "direct") << label;
    // Nothing listens on [::1] at that port: the request fails on its own rather than reaching the proxy.
    RecordingSink ipv6_sink;
    auto ipv6 = (*client)->get(*parse_url(ipv6_target), ipv6_sink);
    ASSERT_FALSE(ipv6) << label << ": " << ipv6_sink.body;
    ASSERT_GE(ipv6.error().messages().size(), 2u) << ipv6.error().to_string();
    EXPECT_EQ(ipv6.error().messages()[1], "Connexion au serveur impossible") << label;
  }
  EXPECT_TRUE(proxy.requests().empty()) << proxy.requests().front();
}

}  // namespace
}  // namespace kvr
