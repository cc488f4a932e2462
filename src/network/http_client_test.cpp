#include "network/http_client.h"

#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "network/testing/recording_sink.h"
#include "network/testing/test_http_server.h"
#include "platform/testing/fake_interrupt.h"

namespace kvr {
namespace {

using std::chrono::milliseconds;

Url url(const std::string& text) {
  auto parsed = parse_url(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? *parsed : Url();
}

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server.started()); }

  // A client for plain http on the loopback address, following redirects while `follow` says so.
  std::shared_ptr<HttpClient> client(RedirectRule rule = {}) {
    HttpClientSettings settings;
    settings.https_only = false;
    settings.redirect_rule = std::move(rule);
    auto made = make_http_client(std::move(settings));
    EXPECT_TRUE(made) << made.error().to_string();
    return made ? *made : nullptr;
  }

  // A client for plain http on the loopback address whose requests `interrupt` ends.
  std::shared_ptr<HttpClient> client(const Interrupt& interrupt) {
    HttpClientSettings settings;
    settings.https_only = false;
    settings.interrupt = &interrupt;
    auto made = make_http_client(std::move(settings));
    EXPECT_TRUE(made) << made.error().to_string();
    return made ? *made : nullptr;
  }

  std::string failure(const std::string& path, const std::string& cause) {
    return "Echec de la requete vers " + server.url(path) + ": " + cause;
  }

  TestHttpServer server;
};

TEST_F(HttpClientTest, SendsOneGetWithTheUserAgentAndNoCompression) {
  server.route("/m.json?x=1", reply("{}"));
  RecordingSink sink;
  ASSERT_TRUE(client()->get(url(server.url("/m.json?x=1#frag")), sink));
  const std::vector<std::string> requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].starts_with("GET /m.json?x=1 HTTP/1.1\r\n")) << requests[0];
  EXPECT_NE(requests[0].find("\r\nUser-Agent: KVR-Mod-Manager/0.1.0\r\n"), std::string::npos) << requests[0];
  EXPECT_NE(requests[0].find("\r\nAccept: */*"), std::string::npos) << requests[0];
  EXPECT_EQ(requests[0].find("Accept-Encoding"), std::string::npos) << requests[0];
}

TEST_F(HttpClientTest, StreamsTheBodyWithItsDeclaredLength) {
  server.route("/a", reply(std::string(200000, 'x'), 203));
  RecordingSink sink;
  auto got = client()->get(url(server.url("/a")), sink);
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_EQ(*got, 200000u);
  EXPECT_EQ(sink.status, 203);
  EXPECT_EQ(sink.content_length, 200000u);
  EXPECT_EQ(sink.final_url, server.url("/a"));
  EXPECT_EQ(sink.body, std::string(200000, 'x'));
  EXPECT_LE(sink.largest_piece, 65536u);
}

// Every way a body can end without a transfer failure: the caller gets what came and its count, and judges.
TEST_F(HttpClientTest, EndsTheBodyWhereTheServerEndsIt) {
  std::string long_body;
  for (int i = 0; long_body.size() < 150000; ++i) long_body += std::to_string(i) + ",";
  struct Case {
    const char* path;
    TestResponse response;
    std::size_t received;  // a prefix of long_body
    std::optional<std::uint64_t> declared;
  };
  const Case cases[] = {
      {"/no-length", reply_without_length(long_body), long_body.size(), std::nullopt},
      {"/chunked", reply_chunked(long_body), long_body.size(), std::nullopt},
      {"/empty", reply(""), 0, 0},
      {"/cut", closed_after(reply(long_body), 70000), 70000, long_body.size()},
      {"/cut-one-short", closed_after(reply(long_body), long_body.size() - 1), long_body.size() - 1, long_body.size()},
      {"/cut-at-head", closed_after(reply(long_body), 0), 0, long_body.size()},
      {"/chunked-cut", closed_after(reply_chunked(long_body), 5000), 5000, std::nullopt},
  };
  for (const Case& c : cases) {
    server.route(c.path, c.response);
    RecordingSink sink;
    auto got = client()->get(url(server.url(c.path)), sink);
    ASSERT_TRUE(got) << c.path << ": " << got.error().to_string();
    EXPECT_EQ(*got, c.received) << c.path;
    EXPECT_EQ(sink.content_length, c.declared) << c.path;
    EXPECT_TRUE(sink.body == long_body.substr(0, c.received)) << c.path << ": " << sink.body.size() << " bytes";
  }
}

// Two lengths that disagree leave the body's end unknown: refused before the body, by every back end alike.
TEST_F(HttpClientTest, RefusesContentLengthsThatDisagree) {
  struct Case {
    const char* path;
    const char* second_length;  // after the server's own "Content-Length: 5"
    std::string error;          // empty: accepted with the length 5
  };
  const std::string refused = std::string(kTransferMessage) + ": invalid Content-Length header";
  const Case cases[] = {{"/longer", "6", refused}, {"/shorter", "4", refused}, {"/same", "5", ""}};
  for (const Case& c : cases) {
    TestResponse response = reply("12345");
    response.headers.emplace_back("Content-Length", c.second_length);
    server.route(c.path, response);
    RecordingSink sink;
    auto got = client()->get(url(server.url(c.path)), sink);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.path << ": " << got.error().to_string();
      EXPECT_EQ(sink.content_length, 5u) << c.path;
      EXPECT_EQ(sink.body, "12345") << c.path;
    } else {
      ASSERT_FALSE(got) << c.path;
      EXPECT_EQ(got.error().to_string(), failure(c.path, c.error));
      EXPECT_FALSE(sink.began) << c.path;
    }
  }
}

TEST_F(HttpClientTest, ShowsTheRuleEveryHopAndResolvesRelativeLocations) {
  server.route("/a", redirect_to("b?n=1", 301));
  server.route("/b?n=1", redirect_to(server.url("/c"), 307));
  server.route("/c", reply("end"));
  std::vector<std::string> seen;
  auto rule = [&seen](const Url& next, std::span<const Url> requested) {
    std::string line = next.href() + " after";
    for (const Url& earlier : requested) line += " " + earlier.href();
    seen.push_back(line);
    return true;
  };
  RecordingSink sink;
  auto got = client(rule)->get(url(server.url("/a")), sink);
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_EQ(*got, 3u);
  EXPECT_EQ(sink.body, "end");
  EXPECT_EQ(sink.final_url, server.url("/c"));
  const std::vector<std::string> expected{
      server.url("/b?n=1") + " after " + server.url("/a"),
      server.url("/c") + " after " + server.url("/a") + " " + server.url("/b?n=1"),
  };
  EXPECT_EQ(seen, expected);
}

TEST_F(HttpClientTest, FailsARefusedRedirectWithoutRequestingIt) {
  server.route("/a", redirect_to("/b"));
  server.route("/b", reply("never"));
  RecordingSink sink;
  auto got = client([](const Url&, std::span<const Url>) { return false; })->get(url(server.url("/a")), sink);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().to_string(), failure("/a", "Redirection refusee vers " + server.url("/b") +
                                                       ": Redirection de telechargement non autorisee"));
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_FALSE(sink.began);
}

// A Location is the server's text: no control character reaches the console and no password is shown.
TEST_F(HttpClientTest, QuotesARedirectTargetSafely) {
  struct Case {
    std::string location;
    std::string cause;
  };
  const Case cases[] = {
      {"http://user:secret@127.0.0.1:1/x",
       "Redirection refusee vers http://127.0.0.1:1/x: Redirection de telechargement non autorisee"},
      {"http://user:secret@[::1\x1b[2J/x", "Redirection invalide : http://[::1\\x1B[2J/x: invalid IPv6 address"},
      {"http://a b/\x07", "Redirection invalide : http://a b/\\x07: forbidden host code point"},
  };
  for (const Case& c : cases) {
    server.route("/a", redirect_to(c.location));
    RecordingSink sink;
    auto got = client()->get(url(server.url("/a")), sink);
    ASSERT_FALSE(got) << c.location;
    EXPECT_EQ(got.error().to_string(), failure("/a", c.cause));
  }
}

TEST_F(HttpClientTest, TreatsAStatusFrom400To599AsAnError) {
  server.route("/gone", reply("missing", 404));
  server.route("/moved", redirect_to("/broken"));
  server.route("/broken", reply("", 599));
  struct Case {
    const char* path;
    std::string error;
  };
  const Case cases[] = {
      {"/gone", failure("/gone", "Statut HTTP 404")},
      {"/moved", failure("/moved", "Statut HTTP 599 pour " + server.url("/broken"))},
  };
  for (const Case& c : cases) {
    RecordingSink sink;
    auto got = client([](const Url&, std::span<const Url>) { return true; })->get(url(server.url(c.path)), sink);
    ASSERT_FALSE(got) << c.path;
    EXPECT_EQ(got.error().to_string(), c.error);
    EXPECT_FALSE(sink.began) << c.path;
  }
}

TEST_F(HttpClientTest, AcceptsOtherStatusesAsFinal) {
  server.route("/a", reply("odd", 399));
  TestResponse choices = reply("choices", 300);
  choices.headers.emplace_back("Location", "/a");
  server.route("/b", choices);
  // 304 and 305 are not followed either, even with a Location, and a 302 without one is final.
  TestResponse not_modified = reply("", 304);
  not_modified.headers.emplace_back("Location", "/a");
  server.route("/c", not_modified);
  server.route("/d", reply("no location", 302));
  struct Case {
    const char* path;
    int status;
    const char* body;
  };
  const Case cases[] = {{"/a", 399, "odd"}, {"/b", 300, "choices"}, {"/c", 304, ""}, {"/d", 302, "no location"}};
  for (const Case& c : cases) {
    RecordingSink sink;
    auto got = client([](const Url&, std::span<const Url>) { return true; })->get(url(server.url(c.path)), sink);
    ASSERT_TRUE(got) << c.path << ": " << got.error().to_string();
    EXPECT_EQ(sink.status, c.status) << c.path;
    EXPECT_EQ(sink.body, c.body) << c.path;
    EXPECT_EQ(*got, sink.body.size()) << c.path;
  }
  EXPECT_EQ(server.requests().size(), std::size(cases));
}

TEST_F(HttpClientTest, SendsNothingButHttpsWhenHttpsOnly) {
  server.route("/a", reply("x"));
  HttpClientSettings settings;
  auto made = make_http_client(settings);
  ASSERT_TRUE(made);
  RecordingSink sink;
  auto got = (*made)->get(url(server.url("/a")), sink);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().to_string(), failure("/a", "HTTPS obligatoire pour " + server.url("/a")));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpClientTest, StopsReadingWhenTheSinkSaysSo) {
  server.route("/big", reply(std::string(8 * 1024 * 1024, 'z')));
  RecordingSink sink;
  sink.stop_after_first = true;
  auto got = client()->get(url(server.url("/big")), sink);
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_EQ(sink.pieces, 1);
  EXPECT_LE(sink.body.size(), 65536u);
  EXPECT_EQ(*got, sink.body.size());
}

TEST_F(HttpClientTest, ReturnsTheSinksErrorUnchanged) {
  server.route("/a", reply("x"));
  RecordingSink sink;
  sink.fail_at_begin = true;
  auto got = client()->get(url(server.url("/a")), sink);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().to_string(), "sink refused");
  EXPECT_TRUE(sink.body.empty());
}

TEST_F(HttpClientTest, FailsAtTheTimeLimitWhenTheServerStalls) {
  server.route("/silent", silence());
  server.route("/stalled", stalled_after(reply(std::string(100000, 's')), 3000));
  server.route("/stalled-chunked", stalled_after(reply_chunked(std::string(100000, 's')), 3000));
  for (const char* path : {"/silent", "/stalled", "/stalled-chunked"}) {
    RecordingSink sink;
    auto got = client()->get(url(server.url(path)), sink, milliseconds(300));
    ASSERT_FALSE(got) << path;
    EXPECT_EQ(got.error().to_string(), failure(path, "Delai de la requete depasse"));
  }
}

// The limit bounds the wait for the head as a whole, and then each wait for body data, not the body as a whole.
TEST_F(HttpClientTest, TimesTheHeadAsAWholeAndTheBodyWaitByWait) {
  TestResponse slow_head = reply("late");
  for (int i = 0; i < 12; ++i) slow_head.headers.emplace_back("X-Filler", std::to_string(i));
  slow_head.head_line_pause = milliseconds(100);
  server.route("/slow-head", slow_head);
  TestResponse slow_body = reply(std::string(20 * kTestChunkBytes, 'b'));
  slow_body.body_piece_pause = milliseconds(50);
  server.route("/slow-body", slow_body);
  TestResponse slow_chunks = reply_chunked(std::string(20 * kTestChunkBytes, 'c'));
  slow_chunks.body_piece_pause = milliseconds(50);
  server.route("/slow-chunks", slow_chunks);

  RecordingSink head_sink;
  auto got = client()->get(url(server.url("/slow-head")), head_sink, milliseconds(500));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().to_string(), failure("/slow-head", "Delai de la requete depasse"));
  EXPECT_FALSE(head_sink.began);
  for (const char* path : {"/slow-body", "/slow-chunks"}) {
    RecordingSink sink;
    got = client()->get(url(server.url(path)), sink, milliseconds(500));
    ASSERT_TRUE(got) << path << ": " << got.error().to_string();
    EXPECT_EQ(*got, 20 * kTestChunkBytes) << path;
  }
}

// Asks for a stop as the first piece of the body arrives, as a player pressing Ctrl+C during a download would.
class StoppingSink final : public ResponseSink {
 public:
  explicit StoppingSink(FakeInterrupt& interrupt) : interrupt_(interrupt) {}
  Result<void> begin(const HttpResponse&) override { return ok(); }
  Result<BodyAction> write(std::span<const std::byte> bytes) override {
    received += bytes.size();
    interrupt_.request();
    return BodyAction::kContinue;
  }
  std::size_t received = 0;

 private:
  FakeInterrupt& interrupt_;
};

// A stop belongs to the run: the request ends with it as it is, without the request's context, whatever the
// client was waiting for. Without a look at the request the client would wait for the server until its time limit.
TEST_F(HttpClientTest, StopRequestEndsEveryWaitPromptly) {
  struct Case {
    const char* path;
    TestResponse response;
    bool stop_on_request;  // else at the first piece of the body
  };
  const Case cases[] = {
      {"/silent", silence(), true},
      {"/stalled", stalled_after(reply(std::string(200000, 's')), 70000), false},
      {"/stalled-chunked", stalled_after(reply_chunked(std::string(200000, 's')), 70000), false},
  };
  for (const Case& c : cases) {
    FakeInterrupt interrupt;
    TestResponse response = c.response;
    if (c.stop_on_request) response.on_request = [&interrupt] { interrupt.request(); };
    server.route(c.path, response);
    StoppingSink sink(interrupt);
    auto got = client(interrupt)->get(url(server.url(c.path)), sink, std::chrono::seconds(60));
    ASSERT_FALSE(got) << c.path;
    EXPECT_EQ(got.error().to_string(), "stop requested") << c.path;
    EXPECT_LT(sink.received, 200000u) << c.path;
  }
}

TEST_F(HttpClientTest, SendsNothingOnceAStopWasRequested) {
  server.route("/a", reply("x"));
  FakeInterrupt interrupt;
  interrupt.request();
  StoppingSink sink(interrupt);
  auto got = client(interrupt)->get(url(server.url("/a")), sink);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().to_string(), "stop requested");
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpClientTest, NamesAConnectionFailure) {
  std::uint16_t closed_port = 0;
  {
    auto listener = listen_on_loopback();
    ASSERT_TRUE(listener);
    closed_port = (*listener)->port();
  }
  const std::string target = "http://127.0.0.1:" + std::to_string(closed_port) + "/a";
  RecordingSink sink;
  auto got = client()->get(url(target), sink);
  ASSERT_FALSE(got);
  const std::vector<std::string>& messages = got.error().messages();
  ASSERT_GE(messages.size(), 2u) << got.error().to_string();
  EXPECT_EQ(messages[0], "Echec de la requete vers " + target);
  EXPECT_EQ(messages[1], "Connexion au serveur impossible");
}

// Waits until `done` holds, for a server thread that notices a closed connection on its own time.
template <typename Condition>
bool eventually(Condition done) {
  for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(milliseconds(20));
  return done();
}

TEST_F(HttpClientTest, ReusesAConnectionWhoseResponseWasReadToItsEnd) {
  server.keep_alive();
  server.route("/a", reply("first"));
  server.route("/r", redirect_to(server.url("/a"), 302));
  auto http = client([](const Url&, std::span<const Url>) { return true; });
  for (const char* path : {"/a", "/r", "/a"}) {
    RecordingSink sink;
    auto got = http->get(url(server.url(path)), sink);
    ASSERT_TRUE(got) << path << ": " << got.error().to_string();
    EXPECT_EQ(sink.body, "first") << path;
  }
  EXPECT_EQ(server.requests().size(), 4u);
  EXPECT_EQ(server.connections(), 1u);
}

TEST_F(HttpClientTest, EndsTheConnectionOfAResponseLeftUnread) {
  struct Case {
    const char* name;
    TestResponse response;
    bool stop_after_first = false;
    bool fail_at_begin = false;
  };
  const Case cases[] = {
      {"the sink stopped", reply(std::string(1'000'000, 'x')), true, false},
      {"the sink refused the head", reply(std::string(100'000, 'x')), false, true},
      {"an error status", reply(std::string(100'000, 'x'), 404), false, false},
      {"a long redirect body",
       [this] {
         TestResponse response = redirect_to(server.url("/elsewhere"));
         response.body = std::string(100'000, 'x');
         return response;
       }(),
       false, false},
  };
  for (const Case& test : cases) {
    TestHttpServer fresh;
    fresh.keep_alive();
    fresh.route("/left", test.response);
    fresh.route("/next", reply("next"));
    HttpClientSettings settings;
    settings.https_only = false;
    auto http = make_http_client(std::move(settings));
    ASSERT_TRUE(http) << http.error().to_string();
    RecordingSink left;
    left.stop_after_first = test.stop_after_first;
    left.fail_at_begin = test.fail_at_begin;
    (void)(*http)->get(url(fresh.url("/left")), left);
    RecordingSink next;
    auto got = (*http)->get(url(fresh.url("/next")), next);
    ASSERT_TRUE(got) << test.name << ": " << got.error().to_string();
    EXPECT_EQ(next.body, "next") << test.name;
    EXPECT_EQ(fresh.connections(), 2u) << test.name;
    // The first connection is closed by the client, the second kept.
    EXPECT_TRUE(eventually([&] { return fresh.open_now() == 1; })) << test.name << ": " << fresh.open_now();
  }
}

TEST_F(HttpClientTest, RunsRequestsFromSeveralThreadsAtOnce) {
  server.keep_alive();
  TestResponse slow = reply("slow");
  slow.head_line_pause = milliseconds(100);
  server.route("/slow", slow);
  auto http = client();
  std::vector<std::string> bodies(6);
  std::vector<std::thread> threads;
  for (std::string& body : bodies) {
    threads.emplace_back([&http, &body, this] {
      RecordingSink sink;
      if (http->get(url(server.url("/slow")), sink)) body = sink.body;
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(bodies, std::vector<std::string>(6, "slow"));
  EXPECT_EQ(server.most_open(), 6u);
}

// A transport whose every exchange fails as told.
class FailingTransport final : public HttpTransport {
 public:
  explicit FailingTransport(TransportFailure failure) : failure_(std::move(failure)) {}
  TransportResult exchange(const HttpTarget&, milliseconds, HttpExchange&, const Interrupt*) override {
    return std::unexpected(failure_);
  }

 private:
  TransportFailure failure_;
};

TEST(HttpClientWording, WordsEachKindOfTransportFailure) {
  struct Case {
    TransportFailureKind kind;
    std::optional<std::string> cause;
    std::string expected;
  };
  const std::string request = "Echec de la requete vers https://a.example/m: ";
  const Case cases[] = {
      {TransportFailureKind::kTimeLimit, "timed out", request + "Delai de la requete depasse"},
      {TransportFailureKind::kTimeLimit, std::nullopt, request + "Delai de la requete depasse"},
      {TransportFailureKind::kConnect, "refused", request + "Connexion au serveur impossible: refused"},
      {TransportFailureKind::kCertificate, "bad chain", request + "Certificat du serveur refuse: bad chain"},
      {TransportFailureKind::kTls, "handshake", request + "Echec de la connexion securisee: handshake"},
      {TransportFailureKind::kTransfer, "reset", request + "Echec du transfert HTTP: reset"},
      {TransportFailureKind::kTransfer, std::nullopt, request + "Echec du transfert HTTP"},
      {TransportFailureKind::kStopped, std::nullopt, "stop requested"},
  };
  for (const Case& c : cases) {
    std::optional<Error> cause;
    if (c.cause) cause = Error(*c.cause);
    HttpClient client(HttpClientSettings{}, std::make_unique<FailingTransport>(TransportFailure{c.kind, cause}));
    RecordingSink sink;
    auto got = client.get(url("https://a.example/m"), sink);
    ASSERT_FALSE(got) << c.expected;
    EXPECT_EQ(got.error().to_string(), c.expected);
  }
}

}  // namespace
}  // namespace kvr
