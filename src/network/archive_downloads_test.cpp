/*
 * Checks download_archives against a run that calls ensure_archive once per package in list order,
 * using packages served by a local TestHttpServer with keep-alive. serve_pack builds the pack and
 * its faults, and source() makes the HTTP client. one_by_one and at_once each run into their own
 * cache folder and return an Outcome to compare. Beyond equal lines, errors and paths, the tests
 * check the number and cap of connections, the reuse of a cached archive by a package with the
 * same digest, and that a stop leaves no temporary file in the cache.
 */
#include "network/archive_downloads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "hashing/file_hash.h"
#include "network/access_policy.h"
#include "network/archive_cache.h"
#include "network/testing/archive_bytes.h"
#include "network/testing/test_http_server.h"
#include "platform/testing/fake_console.h"
#include "platform/testing/fake_interrupt.h"
#include "platform/testing/temp_folder.h"

namespace kvr {
namespace {

using std::chrono::milliseconds;

// What a run printed and returned.
struct Outcome {
  std::string lines;
  std::string error;  // empty on success
  std::vector<std::filesystem::path> paths;
};

// Ways to make a single package's download fail; kNone leaves every package served intact.
enum class Fault { kNone, kBadDigest, kShortBody, kRefusedRedirect, kNotFound };

class ArchiveDownloadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.started());
    // Keep-alive lets the client reuse connections, which ReusesConnectionsAndOpensAtMostSixAtOnce
    // counts.
    server_.keep_alive();
  }

  // A pack of `count` packages served by the test server; the first `delayed` answer late, so that the later ones
  // finish first; the package at `at` fails with `fault`. Package 2 is 10,000,000 bytes, so that it prints tenths.
  void serve_pack(std::size_t count, std::size_t delayed, Fault fault, std::size_t at) {
    packages_.clear();
    for (std::size_t i = 0; i < count; ++i) {
      // Each size differs and each seed is the index: package 0 has 20,000 bytes, package 3 has
      // 23,000, and package 2 has 10,000,000.
      const std::string content = archive_bytes(i == 2 ? 10'000'000 : 20'000 + i * 1000, static_cast<std::uint32_t>(i));
      const std::string path = "/mods/p" + std::to_string(i) + ".zip";
      packages_.push_back(Package{"Mod-" + std::to_string(i),
                                  "1.0." + std::to_string(i),
                                  server_.url(path),
                                  sha256_text(content),
                                  content.size(),
                                  {}});
      TestResponse response = reply(content);
      // Flipping bits of byte 100 keeps the size but changes the SHA-256, so only the digest check
      // fails.
      if (i == at && fault == Fault::kBadDigest) response.body[100] ^= 0x5A;
      if (i == at && fault == Fault::kShortBody) response = closed_after(reply_without_length(content), 5000);
      // Port 1 on the loopback host; the expected error is the refusal of the redirect itself.
      if (i == at && fault == Fault::kRefusedRedirect) response = redirect_to("http://127.0.0.1:1/elsewhere.zip");
      if (i == at && fault == Fault::kNotFound) response = reply("gone", 404);
      // A 60 ms pause before the status line makes these packages end after the ones behind them.
      if (i < delayed) response.head_line_pause = milliseconds(60);
      server_.route(path, response);
    }
  }

  ManifestSource source(const Interrupt* interrupt = nullptr) {
    const Url manifest = *parse_manifest_url(server_.url("/manifest.json"), true);
    HttpClientSettings settings = policy_client_settings(manifest, true);
    settings.request_limit = std::chrono::seconds(60);
    // The interrupt is given to the HTTP client, which is how the last test's stop reaches every
    // request.
    settings.interrupt = interrupt;
    auto client = make_http_client(std::move(settings));
    EXPECT_TRUE(client) << client.error().to_string();
    // A failed client has already been reported by the EXPECT_TRUE above; the source then holds
    // nullptr.
    return ManifestSource{manifest, client ? *client : nullptr, true};
  }

  std::vector<const Package*> package_list() const {
    std::vector<const Package*> list;
    // These are pointers into packages_, so the vector must not grow while a list is in use.
    for (const Package& package : packages_) list.push_back(&package);
    return list;
  }

  // The run that obtains one archive after the other, stopping at the first error.
  Outcome one_by_one(const std::filesystem::path& cache) {
    Outcome outcome;
    FakeConsole out;
    const ManifestSource from = source();
    for (const Package& package : packages_) {
      // One console takes every package's lines, so the reference output is in list order.
      auto path = ensure_archive(*files_, *reader_, *random_, out, from, cache, package);
      if (!path) {
        outcome.error = path.error().to_string();
        break;
      }
      outcome.paths.push_back(*path);
    }
    outcome.lines = out.out;
    return outcome;
  }

  Outcome at_once(const std::filesystem::path& cache, const Interrupt* interrupt = nullptr) {
    Outcome outcome;
    FakeConsole out;
    const std::vector<const Package*> list = package_list();
    auto paths = download_archives(*files_, *reader_, *random_, out, source(interrupt), cache, list);
    if (paths) outcome.paths = *paths;
    if (!paths) outcome.error = paths.error().to_string();
    outcome.lines = out.out;
    return outcome;
  }

  // The names in `cache`/archives that are not a verified archive's.
  static std::set<std::string> leftovers(const std::filesystem::path& cache) {
    std::set<std::string> found;
    std::error_code ignored;
    // The error_code overload makes a missing archives folder give an empty set instead of
    // throwing.
    for (const auto& entry : std::filesystem::directory_iterator(cache / "archives", ignored)) {
      const std::string name = entry.path().filename().string();
      // A name of exactly 68 characters ending in .zip counts as a verified archive; any other
      // name is reported.
      if (name.size() != 68 || !name.ends_with(".zip")) found.insert(name);
    }
    return found;
  }

  TestHttpServer server_;
  TempFolder temp_;
  std::unique_ptr<FileSystem> files_ = make_file_system();
  std::unique_ptr<FileReader> reader_ = make_file_reader();
  std::unique_ptr<RandomSource> random_ = make_random_source();
  std::vector<Package> packages_;
};

TEST_F(ArchiveDownloadsTest, PrintsAndFailsAsAOneByOneRunWhenDownloadsFinishOutOfOrder) {
  struct Case {
    const char* name;
    Fault fault;
    std::size_t at;
    std::string error;  // the end of the error text
  };
  const Case cases[] = {
      {"all good", Fault::kNone, 0, ""},
      {"bad digest first", Fault::kBadDigest, 0, "SHA256 incorrect pour Mod-0"},
      {"short body after the large one", Fault::kShortBody, 3, "Telechargement incomplet : Mod-3"},
      {"refused redirect among the early ones", Fault::kRefusedRedirect, 1,
       "Redirection de telechargement non autorisee"},
      {"not found last", Fault::kNotFound, 7, "Statut HTTP 404"},
  };
  int run = 0;
  for (const Case& test : cases) {
    // Eight packages with the first three delayed, so packages 3 to 7 tend to finish before 0 to
    // 2.
    serve_pack(8, 3, test.fault, test.at);
    const std::filesystem::path alone = temp_.path() / ("alone" + std::to_string(run));
    // Each case gets two fresh folders, so neither run finds the other's archives and both
    // download everything.
    const std::filesystem::path together = temp_.path() / ("together" + std::to_string(run));
    ++run;
    const Outcome expected = one_by_one(alone);
    const Outcome got = at_once(together);
    // This confirms the fault caused the intended failure in the reference run, so the comparisons
    // below are about that failure.
    EXPECT_TRUE(expected.error.ends_with(test.error)) << test.name << ": " << expected.error;
    EXPECT_EQ(got.error, expected.error) << test.name;
    EXPECT_EQ(got.lines, expected.lines) << test.name;
    // at_once keeps paths only on success, so a failing case has none, even though one_by_one kept
    // the paths before the failure.
    EXPECT_EQ(got.paths.size(), test.error.empty() ? packages_.size() : 0u) << test.name;
    EXPECT_EQ(leftovers(together), std::set<std::string>()) << test.name;
  }
  // The large package's tenths are among the lines, in its place.
  serve_pack(8, 3, Fault::kNone, 0);
  const Outcome got = at_once(temp_.path() / "tenths");
  // Mod-2's first tenth follows its header, and its last is followed at once by Mod-3's header.
  // Its progress therefore sits in its place, not where its download finished. Mod-3 has 23,000
  // bytes, shown as 0.0 Mo.
  EXPECT_NE(got.lines.find("  Telechargement : Mod-2 1.0.2 (10.0 Mo)\n    10 %\n"), std::string::npos) << got.lines;
  EXPECT_NE(got.lines.find("    100 %\n  Telechargement : Mod-3 1.0.3 (0.0 Mo)\n"), std::string::npos) << got.lines;
}

TEST_F(ArchiveDownloadsTest, ReusesConnectionsAndOpensAtMostSixAtOnce) {
  // Fourteen undelayed packages, more than six, so the cap is reached and connections can carry
  // later packages.
  serve_pack(14, 0, Fault::kNone, 0);
  const Outcome got = at_once(temp_.path() / "cache");
  ASSERT_EQ(got.error, "");
  // Each package is requested exactly once.
  EXPECT_EQ(server_.requests().size(), 14u);
  // Six is kMaxConcurrentDownloads, the most connections download_archives may have open at once.
  EXPECT_LE(server_.most_open(), 6u);
  // Fewer connections than requests means some connection carried more than one download.
  EXPECT_LT(server_.connections(), 14u);
}

TEST_F(ArchiveDownloadsTest, APackageSharingAnEarlierOnesDigestFindsItInTheCache) {
  serve_pack(3, 0, Fault::kNone, 0);
  // The twin copies package 1, URL and digest included, and comes fourth, so in the concurrent run
  // it waits for package 1.
  packages_.push_back(packages_[1]);
  packages_.back().id = "Mod-Twin";
  const Outcome expected = one_by_one(temp_.path() / "alone");
  const Outcome got = at_once(temp_.path() / "together");
  EXPECT_EQ(got.lines, expected.lines);
  // The twin prints the cache line instead of downloading, in both runs.
  EXPECT_NE(got.lines.find("  Cache verifie : Mod-Twin 1.0.1\n"), std::string::npos) << got.lines;
}

TEST_F(ArchiveDownloadsTest, AStopEndsEveryDownloadAndLeavesNoTemporaryFile) {
  FakeInterrupt interrupt;
  serve_pack(8, 0, Fault::kNone, 0);
  // Every download sends a first part and then nothing more; the sixth to be asked for makes the stop request.
  for (std::size_t i = 0; i < packages_.size(); ++i) {
    TestResponse response =
        stalled_after(reply(archive_bytes(packages_[i].bytes, static_cast<std::uint32_t>(i))), 4000);
    const std::string path = "/mods/p" + std::to_string(i) + ".zip";
    // Package 5 is claimed by the sixth worker, once packages 0 to 4 are already claimed.
    if (i == 5) response.on_request = [&interrupt] { interrupt.request(); };
    server_.route(path, response);
  }
  const Outcome got = at_once(temp_.path() / "cache", &interrupt);
  // The stop of package 0 is the first error in list order, so its text is what download_archives
  // returns.
  EXPECT_EQ(got.error, "stop requested");
  EXPECT_EQ(leftovers(temp_.path() / "cache"), std::set<std::string>());
  // take() ends at package 0, so no line of Mod-1 reaches out, even though Mod-1 was downloading.
  EXPECT_EQ(got.lines.find("Mod-1"), std::string::npos) << got.lines;
}

}  // namespace
}  // namespace kvr
