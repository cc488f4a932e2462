/*
 * Exercises ensure_archive against a temporary cache folder. A fixture wraps the real file system
 * in a FaultyFileSystem, reads digests through a RecordingReader and takes archives from an
 * Origin. By default the Origin is a scripted transport that plays routed responses in fixed
 * pieces. The parameterised suite repeats the download cases against the local test server, and
 * the stop case needs that server's real waiting. Cases check reuse of a verified copy, refusals
 * before any request, the size and progress lines, and that after every failure the archives
 * folder holds exactly what it held before.
 */
#include "network/archive_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/ascii.h"
#include "hashing/file_hash.h"
#include "network/access_policy.h"
#include "network/testing/archive_bytes.h"
#include "network/testing/test_http_server.h"
#include "platform/testing/fake_console.h"
#include "platform/testing/fake_interrupt.h"
#include "platform/testing/faulty_file_system.h"
#include "platform/testing/forwarding_file_system.h"
#include "platform/testing/odd_files.h"
#include "platform/testing/recording_reader.h"
#include "platform/testing/scripted_random.h"
#include "platform/testing/temp_folder.h"
#include "platform/text.h"

namespace kvr {
namespace {

using std::chrono::milliseconds;

// `bytes` with the byte at `at` changed.
std::string altered(std::string bytes, std::size_t at) {
  // XOR with a nonzero mask always changes the byte, so the copy keeps the length but never the
  // digest; `at` must lie inside the string.
  bytes[at] = static_cast<char>(bytes[at] ^ 0x5A);
  return bytes;
}

// Where package archives come from in a test: scripted responses by path, served either by a transport that plays
// them the way every HTTP transport must (head, body in pieces, success when the body ends, declared length or not)
// or by the local test server over real sockets.
class Origin {
 public:
  virtual ~Origin() = default;
  virtual void route(const std::string& path, TestResponse response) = 0;
  // The full URL of `path` on this origin. package() builds package URLs with it, so they share
  // the manifest's origin.
  virtual std::string url(const std::string& path) const = 0;
  // A run's source whose manifest comes from this origin; requests end after `limit`.
  virtual ManifestSource source(milliseconds limit) = 0;
  // Requests seen since the origin was made, across every source it has handed out.
  virtual std::size_t request_count() const = 0;
};

// Shared by ScriptedOrigin and every transport it makes. Rules set between cases reach the next
// client, and requests are counted across all of them.
struct Routes {
  std::map<std::string, TestResponse> responses;
  std::size_t piece_bytes = 16384;  // a TLS record's worth, as the system's libraries hand over a secure body
  // Body offset at which the transfer fails: no piece starting there or later is delivered. With
  // 65536 and 16384-byte pieces, four pieces arrive before the failure.
  std::optional<std::size_t> transfer_fails_after;
  std::size_t requests = 0;
};

class ScriptedTransport final : public HttpTransport {
 public:
  explicit ScriptedTransport(Routes& routes) : routes_(routes) {}

  // Plays one routed response the way a transport must. The head goes first, then the body in
  // pieces of piece_bytes, each answered by the exchange. Success comes when the body ends, even
  // short of its declared length.
  TransportResult exchange(const HttpTarget& target, milliseconds, HttpExchange& exchange, const Interrupt*) override {
    ++routes_.requests;
    const auto found = routes_.responses.find(target.path_and_query);
    // An unrouted path gets a 404, which the client turns into its "Statut HTTP 404" failure. The
    // response is copied out of the map.
    const TestResponse response = found == routes_.responses.end() ? reply("not found", 404) : found->second;
    // never_answer fails with the time limit before any head, as a silent server would.
    if (response.never_answer) return std::unexpected(TransportFailure{TransportFailureKind::kTimeLimit, {}});

    HttpResponseHead head;
    head.status = response.status;
    // A declared length is taken from the body unless the response is chunked. An explicit
    // Content-Length header then overrides it, which lets a response announce a length its body
    // does not have.
    if (response.declare_length && !response.chunked) head.content_length = response.body.size();
    for (const auto& [name, value] : response.headers) {
      if (name == "Content-Length") head.content_length = std::stoull(value);
      if (name == "Location") head.location = value;
    }
    // A sink that stops on the head ends the exchange without an error, just as a sink that stops
    // in the body does.
    if (exchange.on_head(head) == BodyAction::kStop) return {};

    std::span<const std::byte> body = std::as_bytes(std::span(response.body));
    // body_sent cuts what is sent, so the declared length can exceed what arrives.
    if (response.body_sent) body = body.first(*response.body_sent);
    for (std::size_t at = 0; at < body.size(); at += routes_.piece_bytes) {
      if (routes_.transfer_fails_after && at >= *routes_.transfer_fails_after) {
        return std::unexpected(TransportFailure{TransportFailureKind::kTransfer, Error("Connection reset by peer")});
      }
      // The last piece is shorter: 100,000 bytes go as six pieces of 16,384 and one of 1,696.
      const auto piece = body.subspan(at, std::min(routes_.piece_bytes, body.size() - at));
      if (exchange.on_body(piece) == BodyAction::kStop) return {};
    }
    // A clean close ends the body, even short of its declared length; a silent peer runs into the time limit.
    if (response.stall) return std::unexpected(TransportFailure{TransportFailureKind::kTimeLimit, {}});
    return {};
  }

 private:
  Routes& routes_;
};

class ScriptedOrigin final : public Origin {
 public:
  // A later route for the same path replaces the earlier response, so a loop can reuse one path
  // across cases.
  void route(const std::string& path, TestResponse response) override { routes.responses[path] = std::move(response); }
  std::string url(const std::string& path) const override { return "https://mods.example" + path; }
  // The limit is ignored: the scripted transport never waits, so its time-limit failures come at
  // once.
  ManifestSource source(milliseconds) override {
    const Url manifest = *parse_url(url("/manifest.json"));
    // Policy settings with local http off, since the origin is https. The transport keeps a
    // reference to this origin's routes, so the origin must outlive every source it makes.
    auto client = std::make_shared<HttpClient>(policy_client_settings(manifest, false),
                                               std::make_unique<ScriptedTransport>(routes));
    return ManifestSource{manifest, std::move(client), false};
  }
  std::size_t request_count() const override { return routes.requests; }

  Routes routes;
};

class LocalOrigin final : public Origin {
 public:
  void route(const std::string& path, TestResponse response) override { server_.route(path, std::move(response)); }
  std::string url(const std::string& path) const override { return server_.url(path); }
  ManifestSource source(milliseconds limit) override {
    // Local http is allowed both when parsing the manifest URL and in the settings, so the
    // server's URLs pass whether or not they use https. The request limit and interrupt replace
    // the policy's own values.
    const Url manifest = *parse_manifest_url(url("/manifest.json"), true);
    HttpClientSettings settings = policy_client_settings(manifest, true);
    settings.request_limit = limit;
    settings.interrupt = interrupt;
    auto client = make_http_client(std::move(settings));
    // A client that cannot be made is recorded as a failure, and the source then carries a null
    // client.
    EXPECT_TRUE(client) << client.error().to_string();
    return ManifestSource{manifest, client ? *client : nullptr, true};
  }
  std::size_t request_count() const override { return server_.requests().size(); }
  bool started() const { return server_.started(); }

  const Interrupt* interrupt = nullptr;  // given to the clients of the sources made from now on

 private:
  TestHttpServer server_;
};

class ArchiveCacheTest : public ::testing::Test {
 protected:
  // Each test starts on a scripted origin; a test may swap a LocalOrigin into origin_.
  void SetUp() override { origin_ = std::make_unique<ScriptedOrigin>(); }

  Package package(const std::string& content, const std::string& path = "/mods/a.zip") {
    // The digest and size come from the content itself, so a download of that content passes every
    // check; tests then change one field.
    return Package{"Mod-A", "1.0.0", origin_->url(path), sha256_text(content), content.size(), {}};
  }

  // Each call takes a fresh source, so each run gets its own client.
  Result<std::filesystem::path> ensure(const Package& wanted, milliseconds limit = std::chrono::seconds(30)) {
    return ensure_archive(files_, reader_, *random_, out_, origin_->source(limit), cache_dir(), wanted);
  }

  std::string error_of(const Package& wanted, milliseconds limit = std::chrono::seconds(30)) {
    Result<std::filesystem::path> result = ensure(wanted, limit);
    EXPECT_FALSE(result);
    // "(succeeded)" makes the comparison fail readably when ensure succeeds where a failure was
    // expected.
    return result ? "(succeeded)" : result.error().to_string();
  }

  // The client's failure of a request for `path`.
  std::string request_failure(const std::string& path, const std::string& cause) const {
    // The text the client puts before the cause when a request fails.
    return "Echec de la requete vers " + origin_->url(path) + ": " + cause;
  }

  std::filesystem::path cache_dir() const { return temp_.path() / "cache"; }
  std::filesystem::path archives() const { return cache_dir() / "archives"; }

  // Puts `content` in the cache under the name of `digest`.
  void cache(const std::string& digest, const std::string& content) {
    // archive_path("cache", ...) is relative and temp_.write places it under the temporary folder,
    // so the file lands at the same name that cache_dir() gives.
    temp_.write(archive_path("cache", digest), content);
  }

  // Every file of the archives folder with its content.
  std::map<std::string, std::string> archives_content() const {
    std::map<std::string, std::string> found;
    // The error is ignored so that a folder that was never made reads as empty.
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(archives(), ignored)) {
      found[entry.path().filename().string()] = temp_.read(entry.path());
    }
    return found;
  }

  TempFolder temp_;
  // real_files_ is declared before files_, so it exists when files_ is built on it. files_ injects
  // nothing until a test asks, and it counts its calls.
  std::unique_ptr<FileSystem> real_files_ = make_file_system();
  FaultyFileSystem files_{*real_files_};
  RecordingReader reader_;
  std::unique_ptr<RandomSource> random_ = make_random_source();
  FakeConsole out_;
  std::unique_ptr<Origin> origin_;
};

// The package asks with an upper-case digest while the file bears the lower-case one. archive_path
// lower-cases, so both name the same file, and it is reused with no request.
TEST_F(ArchiveCacheTest, ReusesAVerifiedArchiveNamedByTheLowerCaseDigest) {
  const std::string content = archive_bytes(1000);
  Package wanted = package(content);
  wanted.sha256 = ascii_upper(wanted.sha256);
  cache(sha256_text(content), content);

  Result<std::filesystem::path> path = ensure(wanted);
  ASSERT_TRUE(path) << path.error().to_string();
  EXPECT_EQ(*path, archives() / (sha256_text(content) + ".zip"));
  EXPECT_EQ(archive_path(cache_dir(), wanted.sha256), *path);
  EXPECT_EQ(out_.out, "  Cache verifie : Mod-A 1.0.0\n");
  EXPECT_EQ(origin_->request_count(), 0u);
}

TEST_F(ArchiveCacheTest, DownloadsAgainWithoutHashingACachedFileOfAnotherSize) {
  const std::string content = archive_bytes(1000);
  const Package wanted = package(content);
  // A file one byte short under the final name is skipped on size alone. The only file read back
  // is the temporary one in the archives folder, never the final name.
  cache(wanted.sha256, content.substr(0, 999));
  origin_->route("/mods/a.zip", reply(content));

  ASSERT_TRUE(ensure(wanted));
  EXPECT_EQ(archives_content(), (std::map<std::string, std::string>{{wanted.sha256 + ".zip", content}}));
  // Only the download itself was read back.
  ASSERT_EQ(reader_.opened.size(), 1u);
  EXPECT_NE(path_from_utf8(reader_.opened[0]), archive_path(cache_dir(), wanted.sha256));
  EXPECT_EQ(path_from_utf8(reader_.opened[0]).parent_path(), archives());
}

TEST_F(ArchiveCacheTest, StopsWhenACachedFileCannotBeHashed) {
  const std::string content = archive_bytes(1000);
  const Package wanted = package(content);
  cache(wanted.sha256, content);
  const std::filesystem::path refused = archive_path(cache_dir(), wanted.sha256);
  // As a file another program holds would be.
  reader_.failures.insert({display_path(refused), {Error(OsError{13, "Permission denied", false})}});

  // The reader refuses the cached copy. That error stops the run just as sha256_file reports it,
  // before any request or line of output.
  const std::string error = error_of(wanted);
  EXPECT_EQ(error, sha256_file(reader_, refused).error().to_string());
  EXPECT_TRUE(error.starts_with("Lecture de ")) << error;
  EXPECT_EQ(origin_->request_count(), 0u);
  EXPECT_EQ(out_.out, "");
}

TEST_F(ArchiveCacheTest, RefusesWhatIsNotARegularFileUnderTheFinalNameBeforeAnyRequest) {
  const std::string content = archive_bytes(1000);
  const Package wanted = package(content);
  origin_->route("/mods/a.zip", reply(content));
  const std::filesystem::path final_name = archive_path(cache_dir(), wanted.sha256);
  const std::filesystem::path elsewhere = temp_.path() / "elsewhere";
  std::filesystem::create_directories(elsewhere / "folder");
  temp_.write(elsewhere / "archive.zip", content);
  const auto link_to = [](const std::filesystem::path& target) {
    return [target](const std::filesystem::path& link) { return make_symbolic_link(target, link); };
  };
  const std::string not_a_file = "not a regular file";
  const std::string system_error = "(the system's error)";
  struct Case {
    const char* name;
    // Puts the entry at the final name; false where this system cannot hold it.
    std::function<bool(const std::filesystem::path&)> make;
    std::string cause;  // of "Cache illisible : " + the final name; empty: taken as the verified archive
  };
  const Case cases[] = {
      {"folder", [](const std::filesystem::path& path) { return std::filesystem::create_directory(path); }, not_a_file},
      {"link to a folder", link_to(elsewhere / "folder"), not_a_file},
      {"named pipe", [](const std::filesystem::path& path) { return make_named_pipe(path).has_value(); }, not_a_file},
      {"link to itself", link_to(final_name), system_error},
      {"link to the right archive", link_to(elsewhere / "archive.zip"), ""},
  };
  // The folder must exist before entries are made in it; ensure_archive would create it only
  // later.
  std::filesystem::create_directories(archives());
  for (const Case& c : cases) {
    std::error_code ignored;
    // Each case starts with the final name free, since the previous case left its entry there.
    std::filesystem::remove(final_name, ignored);
    if (!c.make(final_name)) continue;  // not on this system (Windows: named pipes; links under Wine)
    out_.out.clear();
    Result<std::filesystem::path> result = ensure(wanted);
    // An empty cause marks the link to the right archive: it is followed to a regular file with
    // the right size and digest, so it is reused as one.
    if (c.cause.empty()) {
      ASSERT_TRUE(result) << c.name << ": " << result.error().to_string();
      EXPECT_EQ(out_.out, "  Cache verifie : Mod-A 1.0.0\n") << c.name;
    } else {
      ASSERT_FALSE(result) << c.name;
      std::string cause = c.cause;
      // A link to itself cannot be followed. The expected cause is taken from the real file
      // system's own refusal of the same name.
      if (cause == system_error) {
        Result<FileAttributes> looked = real_files_->attributes(final_name, LinkMode::kFollow);
        ASSERT_FALSE(looked) << c.name;
        cause = looked.error().to_string();
      }
      EXPECT_EQ(result.error().to_string(), "Cache illisible : " + display_path(final_name) + ": " + cause) << c.name;
      EXPECT_EQ(out_.out, "") << c.name;
    }
    EXPECT_EQ(origin_->request_count(), 0u) << c.name;
  }
}

TEST_F(ArchiveCacheTest, RefusesPackageUrlsOutsideThePolicyBeforeAnyRequest) {
  struct Case {
    std::string url;
    std::string error;  // empty: the URL parser's own message
  };
  const Case cases[] = {
      {"a.zip", ""},
      {"https://elsewhere.example/a.zip", "Source non autorisee"},
      {"https://user@mods.example/a.zip", "Source non autorisee"},
      {"https://mods.example/a.zip#", "Source non autorisee"},
      {"http://mods.example/a.zip", "Source non autorisee"},
  };
  for (const Case& c : cases) {
    Package wanted = package("PK");
    wanted.url = c.url;
    // A URL that does not parse yields the parser's own message. The others parse and are refused
    // by the policy: another host, credentials, a fragment even when empty, and plain http.
    const std::string expected = c.error.empty() ? parse_url(c.url).error().to_string() : c.error;
    EXPECT_EQ(error_of(wanted), expected) << c.url;
  }
  EXPECT_EQ(origin_->request_count(), 0u);
  EXPECT_EQ(out_.out, "");
  // The archives folder is made before the URL is checked, so it exists even after a refusal.
  EXPECT_TRUE(std::filesystem::is_directory(archives()));
}

TEST_F(ArchiveCacheTest, WritesTheSizeInMegabytesRoundedToTheNearestTenth) {
  struct Case {
    std::uint64_t bytes;
    std::string text;
  };
  // 1,050,000 / 10^6 is stored a little above 1.05 and 350,000 / 10^6 a little below 0.35; 0.25 and 0.75 are exact
  // ties and go to the even digit.
  const Case cases[] = {
      {999, "0.0"},     {250000, "0.2"},   {350000, "0.3"},    {750000, "0.8"},
      {1050000, "1.1"}, {9999999, "10.0"}, {12345678, "12.3"}, {1073741824, "1073.7"},
  };
  // "/missing.zip" is never routed, so each run writes its size line and then fails on the 404;
  // only the line matters. 9,999,999 bytes is 9.999999 and rounds up to "10.0", and 1,073,741,824
  // gives "1073.7".
  for (const Case& c : cases) {
    Package wanted = package("PK", "/missing.zip");
    wanted.bytes = c.bytes;
    out_.out.clear();
    EXPECT_EQ(error_of(wanted), request_failure("/missing.zip", "Statut HTTP 404"));
    EXPECT_EQ(out_.out, "  Telechargement : Mod-A 1.0.0 (" + c.text + " Mo)\n") << c.bytes;
  }
}

TEST_F(ArchiveCacheTest, ReportsProgressByTenthsFromTenMillionBytes) {
  struct Case {
    std::size_t bytes;
    std::string progress;
  };
  std::string tenths;
  for (int percent = 10; percent <= 100; percent += 10) tenths += "    " + std::to_string(percent) + " %\n";
  const Case cases[] = {{9'999'999, ""}, {10'000'000, tenths}};
  // Both sizes print "10.0 Mo", but only 10,000,000 reaches the progress threshold. There, 152
  // full buffers hold 9,961,472 bytes, which is still tenth 9; "100 %" comes from the last partial
  // buffer written in finish.
  for (const Case& c : cases) {
    const std::string content = archive_bytes(c.bytes);
    origin_->route("/mods/a.zip", reply(content));
    out_.out.clear();
    ASSERT_TRUE(ensure(package(content))) << c.bytes;
    EXPECT_EQ(out_.out, "  Telechargement : Mod-A 1.0.0 (10.0 Mo)\n" + c.progress) << c.bytes;
  }
}

TEST_F(ArchiveCacheTest, ShowsNoProgressForBytesThatAFailedWriteLost) {
  const std::string content = archive_bytes(10'000'000);
  const Package wanted = package(content);
  origin_->route("/mods/a.zip", reply(content));
  ASSERT_TRUE(ensure(wanted));
  // The first run counts the writes a whole download takes. The final name is then removed so the
  // second run downloads again, and that run fails the last write.
  const std::size_t writes = files_.calls(FaultPoint::kWrite);
  std::filesystem::remove(archive_path(cache_dir(), wanted.sha256));

  // The last write fails: the file never held the whole archive, so "100 %" must not have been shown.
  FaultyFileSystem faulty(*real_files_);
  // Writes before the failed one reported up to 90 %. The failed write is never counted, so 100 %
  // does not show.
  faulty.fail(FaultPoint::kWrite, writes);
  out_.out.clear();
  auto result =
      ensure_archive(faulty, reader_, *random_, out_, origin_->source(std::chrono::seconds(30)), cache_dir(), wanted);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), FaultyFileSystem::injected().to_string());
  std::string tenths;
  for (int percent = 10; percent <= 90; percent += 10) tenths += "    " + std::to_string(percent) + " %\n";
  EXPECT_EQ(out_.out, "  Telechargement : Mod-A 1.0.0 (10.0 Mo)\n" + tenths);
}

TEST_F(ArchiveCacheTest, NeverWritesThePieceThatCrossesTheSize) {
  // Three full buffers fit in 200,000 bytes; a fourth write could only be of the piece that crosses the size.
  static_cast<ScriptedOrigin&>(*origin_).routes.piece_bytes = 65536;
  const std::string content = archive_bytes(200'000);
  origin_->route("/mods/a.zip", reply_without_length(content + "x"));
  // A fault on the fourth write would turn any such write into a different error than the one
  // expected.
  files_.fail(FaultPoint::kWrite, 4);

  EXPECT_EQ(error_of(package(content)), "Archive plus grande que prevu : Mod-A");
  EXPECT_EQ(files_.calls(FaultPoint::kWrite), 3u);
  EXPECT_EQ(archives_content(), (std::map<std::string, std::string>{}));
}

TEST_F(ArchiveCacheTest, LeavesTheCacheAsItWasWhenTheDiskOrTheTransferFails) {
  struct Case {
    std::optional<FaultPoint> fault;
    std::optional<std::size_t> transfer_fails_after;
    std::string error;
  };
  const std::string disk_full = FaultyFileSystem::injected().to_string();
  const std::string content = archive_bytes(100'000);
  const Package wanted = package(content);
  // Each case fails at one point: creating, writing, flushing or renaming the temporary file, or
  // the transfer after 65,536 bytes. Only a failed rename gets the "Mise en cache impossible"
  // context with the final name.
  const Case cases[] = {
      {FaultPoint::kCreateFile, {}, disk_full},
      {FaultPoint::kWrite, {}, disk_full},
      {FaultPoint::kFlush, {}, disk_full},
      {FaultPoint::kRename,
       {},
       "Mise en cache impossible : " + safe_path_text(archive_path(cache_dir(), wanted.sha256)) + ": " + disk_full},
      {{}, 65536, request_failure("/mods/a.zip", "Echec du transfert HTTP: Connection reset by peer")},
  };
  // A wrong copy of the right size sits under the final name. Every case therefore downloads, and
  // that copy must survive each failure unchanged.
  cache(wanted.sha256, altered(content, 5));
  origin_->route("/mods/a.zip", reply(content));
  const auto before = archives_content();
  for (const Case& c : cases) {
    // A fresh FaultyFileSystem per case, so a fault set for one case does not reach the next.
    FaultyFileSystem faulty(*real_files_);
    if (c.fault) faulty.fail(*c.fault);
    // The cast holds because SetUp made a ScriptedOrigin. The last case sets the transfer failure
    // and the earlier ones clear it.
    static_cast<ScriptedOrigin&>(*origin_).routes.transfer_fails_after = c.transfer_fails_after;
    auto result =
        ensure_archive(faulty, reader_, *random_, out_, origin_->source(std::chrono::seconds(30)), cache_dir(), wanted);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), c.error);
    EXPECT_EQ(archives_content(), before) << c.error;
  }
}

// A second run sharing the cache: the first put the same archive under the final name and holds it open, so the
// rename onto that name fails. The archive there is the right one and serves.
TEST_F(ArchiveCacheTest, UsesTheRightArchiveThatAnotherRunPutUnderTheNameWhenTheRenameFails) {
  class OtherRunFirst final : public ForwardingFileSystem {
   public:
    OtherRunFirst(FileSystem& inner, std::string content) : ForwardingFileSystem(inner), content_(std::move(content)) {}
    // The rename writes the right archive under the target itself and then fails, as if another
    // run had placed it and held it open. finish then finds a right archive there and succeeds.
    Result<void> rename_replacing(const std::filesystem::path&, const std::filesystem::path& to) override {
      std::ofstream(to, std::ios::binary) << content_;
      return Error("Access denied");
    }

   private:
    std::string content_;
  };
  const std::string content = archive_bytes(1000);
  const Package wanted = package(content);
  origin_->route("/mods/a.zip", reply(content));
  OtherRunFirst files(*real_files_, content);
  auto result =
      ensure_archive(files, reader_, *random_, out_, origin_->source(std::chrono::seconds(30)), cache_dir(), wanted);
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(*result, archive_path(cache_dir(), wanted.sha256));
  // Only the final name is left: the temporary file is gone although its rename failed.
  EXPECT_EQ(archives_content(), (std::map<std::string, std::string>{{wanted.sha256 + ".zip", content}}));
}

TEST_F(ArchiveCacheTest, DrawsAnotherNameWhenTheTemporaryNameIsTaken) {
  const std::string content = archive_bytes(1000);
  const Package wanted = package(content);
  origin_->route("/mods/a.zip", reply(content));
  // The first drawn name is already taken by another file. The download draws again, and that file
  // is left untouched.
  temp_.write("cache/archives/.tmpAAAAAA", "another download");
  // ScriptedRandom hands out these texts in order.
  ScriptedRandom random({"AAAAAA", "BBBBBB"});

  ASSERT_TRUE(
      ensure_archive(files_, reader_, random, out_, origin_->source(std::chrono::seconds(30)), cache_dir(), wanted));
  EXPECT_EQ(archives_content(), (std::map<std::string, std::string>{{".tmpAAAAAA", "another download"},
                                                                    {wanted.sha256 + ".zip", content}}));
}

TEST_F(ArchiveCacheTest, StopDuringADownloadLeavesTheCacheAsItWas) {
  // A real server is needed here, because the stop must arrive while the client waits for more of
  // the body.
  auto local = std::make_unique<LocalOrigin>();
  ASSERT_TRUE(local->started());
  FakeInterrupt interrupt;
  local->interrupt = &interrupt;
  // The reference is taken before ownership moves to origin_, which then keeps the server alive
  // for the rest of the test.
  LocalOrigin& origin = *local;
  origin_ = std::move(local);
  // The server sends part of the archive and then waits; the player asks for a stop as the first bytes reach the
  // temporary file. A wrong file under the final name stays as it is.
  const std::string content = archive_bytes(300'000);
  const Package wanted = package(content);
  cache(wanted.sha256, altered(content, 5));
  origin.route("/mods/a.zip", stalled_after(reply(content), 150'000));
  const auto before = archives_content();
  // InterruptingFileSystem requests the stop on the same interrupt that the client watches.
  InterruptingFileSystem interrupting(*real_files_, interrupt);

  // The 60-second limit keeps the time limit out of the way, so the error can only be the stop.
  auto result = ensure_archive(interrupting, reader_, *random_, out_, origin.source(std::chrono::seconds(60)),
                               cache_dir(), wanted);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), "stop requested");
  EXPECT_TRUE(interrupt.requested());
  EXPECT_EQ(archives_content(), before);
}

// Chooses the origin each instance of the parameterised suite downloads from.
enum class OriginKind { kScripted, kLocalServer };

// The same downloads from the scripted transport and from the local server over real sockets.
class ArchiveDownloadTest : public ArchiveCacheTest, public ::testing::WithParamInterface<OriginKind> {
 protected:
  void SetUp() override {
    // The scripted kind keeps the base setup; the local kind fails the test early if the server
    // did not start.
    if (GetParam() == OriginKind::kScripted) return ArchiveCacheTest::SetUp();
    auto local = std::make_unique<LocalOrigin>();
    ASSERT_TRUE(local->started());
    origin_ = std::move(local);
  }
};

TEST_P(ArchiveDownloadTest, ReplacesAWrongCachedArchiveWithAVerifiedDownload) {
  const std::string content = archive_bytes(300'000);
  const Package wanted = package(content);
  // Changing the last byte keeps the size, so the cached copy is hashed, found wrong and replaced
  // by one download; 300,000 bytes print as "0.3 Mo".
  cache(wanted.sha256, altered(content, 299'999));
  origin_->route("/mods/a.zip", reply(content));

  Result<std::filesystem::path> path = ensure(wanted);
  ASSERT_TRUE(path) << path.error().to_string();
  EXPECT_EQ(*path, archive_path(cache_dir(), wanted.sha256));
  EXPECT_EQ(archives_content(), (std::map<std::string, std::string>{{wanted.sha256 + ".zip", content}}));
  EXPECT_EQ(out_.out, "  Telechargement : Mod-A 1.0.0 (0.3 Mo)\n");
  EXPECT_EQ(origin_->request_count(), 1u);
}

TEST_P(ArchiveDownloadTest, LeavesTheCacheAsItWasAfterEachHostileResponse) {
  const std::string content = archive_bytes(100'000);
  const std::string short_by_one = content.substr(0, content.size() - 1);
  struct Case {
    std::string name;
    TestResponse response;
    std::string error;
    bool from_client = false;  // the client's failure of the request, over `error`
    bool makes_file = true;    // the temporary file is created before the failure
  };
  // A declared length that differs is refused on the head, before any file exists. Without a
  // length, or when chunked, the extra byte is caught as it arrives, while a short body is caught
  // only when it ends. makes_file is false for every refusal that comes before the temporary file.
  const Case cases[] = {
      {"declared length one byte more", reply(content + "x"), "Taille de l'archive inattendue : Mod-A", false, false},
      {"declared length one byte less", reply(short_by_one), "Taille de l'archive inattendue : Mod-A", false, false},
      {"no length, one byte too many", reply_without_length(content + "x"), "Archive plus grande que prevu : Mod-A"},
      {"chunked, one byte too many", reply_chunked(content + "x"), "Archive plus grande que prevu : Mod-A"},
      {"no length, closed one byte early", reply_without_length(short_by_one), "Telechargement incomplet : Mod-A"},
      {"closed one byte under the declared length", closed_after(reply(content), content.size() - 1),
       "Telechargement incomplet : Mod-A"},
      {"closed before any byte of the body", closed_after(reply(content), 0), "Telechargement incomplet : Mod-A"},
      {"one byte changed", reply(altered(content, 50'000)), "SHA256 incorrect pour Mod-A"},
      {"status 404", reply("gone", 404), "Statut HTTP 404", true, false},
      {"redirect off the policy", redirect_to("https://elsewhere.example/a.zip"),
       "Redirection refusee vers https://elsewhere.example/a.zip: Redirection de telechargement non autorisee", true,
       false},
      {"silent before the head", silence(), "Delai de la requete depasse", true, false},
      {"stalled in the body", stalled_after(reply(content), 50'000), "Delai de la requete depasse", true},
  };
  const Package wanted = package(content);
  // A wrong copy under the final name and an unrelated archive must both be as they were after
  // every case.
  cache(wanted.sha256, altered(content, 7));
  temp_.write("cache/archives/other.zip", "another package");
  const auto before = archives_content();
  for (const Case& c : cases) {
    origin_->route("/mods/a.zip", c.response);
    FaultyFileSystem counting(*real_files_);
    const bool stalls = c.response.never_answer || c.response.stall;
    // Silent and stalling responses get a half-second limit so their time-limit failures come
    // quickly; the others get 30 seconds.
    const milliseconds limit = stalls ? milliseconds(500) : std::chrono::seconds(30);
    auto result = ensure_archive(counting, reader_, *random_, out_, origin_->source(limit), cache_dir(), wanted);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().to_string(), c.from_client ? request_failure("/mods/a.zip", c.error) : c.error) << c.name;
    // With no fault set, the FaultyFileSystem only counts calls, which shows whether the temporary
    // file was made.
    EXPECT_EQ(counting.calls(FaultPoint::kCreateFile), c.makes_file ? 1u : 0u) << c.name;
    EXPECT_EQ(archives_content(), before) << c.name;
  }
}

// The name generator labels each instance by its origin.
INSTANTIATE_TEST_SUITE_P(Origins, ArchiveDownloadTest,
                         ::testing::Values(OriginKind::kScripted, OriginKind::kLocalServer), [](const auto& info) {
                           return info.param == OriginKind::kScripted ? "ScriptedTransport" : "LocalServer";
                         });

}  // namespace
}  // namespace kvr
