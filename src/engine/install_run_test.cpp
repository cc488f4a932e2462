/*
 * Tests of run_install. It is driven through FakeSteps, which logs each step call as one line and
 * can fail a chosen step or raise a stop request while a chosen call runs, over a file system in
 * memory with a fixed run clock. Each test sets up the plan or the fake, calls run(), and compares
 * the call log, the summary written to the sink, and the entries left in the cache folder, whose
 * staging folder must be gone on every way out. The last test instead drives the real steps from
 * make_install_steps through a reader that counts archive openings.
 */
#include "engine/install_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "engine/engine_test_support.h"
#include "hashing/file_hash.h"
#include "network/url.h"
#include "platform/testing/fake_console.h"
#include "platform/testing/fake_interrupt.h"
#include "platform/testing/faulty_file_system.h"
#include "platform/text.h"
#include "process/testing/started_processes.h"
#include "zip/zip_test_support.h"

namespace kvr {
namespace {

// The summary's last line, printed only on success; every failing run must leave out_text_ empty.
constexpr char kKeptLine[] = "Vos personnages, mondes et autres mods personnels n'ont pas ete supprimes.\n";
constexpr char kPackChanged[] =
    "Le pack serveur a change pendant le telechargement. Relancez l'outil ; les archives sont en cache.";

// Sixty-four copies of one character, the length of a hex SHA-256 digest, so that distinct
// characters give distinct digests in the fake manifest.
std::string digest(char c) { return std::string(64, c); }

FileSpec spec(std::string entry, std::string target, char hash) {
  // Size 10 and kReplace for every file: the fake steps never look at them, and only the pack
  // comparison sees the mode.
  return FileSpec{std::move(entry), std::move(target), digest(hash), 10, Mode::kReplace};
}

// Three packages: two files from one archive, one file with a local copy, one more file from a second archive.
Manifest pack() {
  // Schema version 1, revision digest('0'), server name and game version: of these, only the
  // revision takes part in check_pack_unchanged's comparison.
  Manifest manifest{1, digest('0'), "KVR Test", "0.219.16", {}};
  manifest.packages.push_back(
      Package{"Loader",
              "5.4",
              "http://127.0.0.1/Loader.zip",
              digest('a'),
              100,
              {spec("winhttp.dll", "winhttp.dll", '1'), spec("core/BepInEx.dll", "BepInEx/core/BepInEx.dll", '2')}});
  // Package index 1: the fixture's plan gives its only file a local source, so no archive is ever
  // asked for it.
  manifest.packages.push_back(Package{"Local",
                                      "1.0",
                                      "http://127.0.0.1/Local.zip",
                                      digest('b'),
                                      100,
                                      {spec("Local.dll", "BepInEx/plugins/Local.dll", '3')}});
  manifest.packages.push_back(Package{"Mod",
                                      "2.0",
                                      "http://127.0.0.1/Mod.zip",
                                      digest('c'),
                                      100,
                                      {spec("Mod.dll", "BepInEx/plugins/Mod/Mod.dll", '4')}});
  return manifest;
}

// Records every call as one line; each step may be made to fail, or to ask for a stop as it runs; staging writes a
// small file in `files`.
class FakeSteps final : public InstallSteps {
 public:
  // `served` is what fetch_manifest returns; it starts as the planned manifest, so the pack check
  // passes. `interrupt` receives the stop requests, and `files` the staged content.
  FakeSteps(Manifest served, FakeInterrupt& interrupt, MemoryFileSystem& files)
      : served(std::move(served)), interrupt_(interrupt), files_(files) {}

  void begin_downloads(const ManifestSource&, const std::filesystem::path&,
                       std::vector<NeededArchive> needed) override {
    // One line per package that needs an archive; a file with a local copy has no entry, so the
    // fixture's plan yields only Loader and Mod.
    for (const NeededArchive& archive : needed) {
      std::string line = archive.package->id;
      for (const NeededArchive::File& file : archive.files) {
        line += " " + file.spec->entry + " -> " + display_path(file.staged.filename());
      }
      downloads_begun.push_back(std::move(line));
    }
    // The number of calls logged so far; zero shows the downloads were begun before any other
    // step.
    calls_before_downloads = log.size();
  }
  // Counted rather than logged, so the logs the tests compare stay as they are; run_install calls
  // it even when staging failed.
  void end_staging() override { ++staging_ended; }
  Result<std::filesystem::path> ensure_archive(const ManifestSource&, const std::filesystem::path& cache_dir,
                                               const Package& package) override {
    note("ensure_archive " + package.id);
    if (fail == "ensure_archive") return Error("Archive indisponible");
    // A path in the cache's archives folder that the fake never creates; its stage calls only use
    // the file name in their log line.
    return cache_dir / "archives" / (package.id + ".zip");
  }
  Result<void> stage_from_archive(const std::filesystem::path& archive, const FileSpec& spec,
                                  const std::filesystem::path& staged) override {
    note("stage_from_archive " + display_path(archive.filename()) + " " + spec.entry + " -> " +
         display_path(staged.filename()));
    return stage(staged);
  }
  Result<void> stage_from_local(const std::filesystem::path& source, const FileSpec& spec,
                                const std::filesystem::path& staged) override {
    note("stage_from_local " + display_path(source.filename()) + " " + spec.target + " -> " +
         display_path(staged.filename()));
    return stage(staged);
  }
  Result<Manifest> fetch_manifest(const ManifestSource&) override {
    note("fetch_manifest");
    if (fail == "fetch_manifest") return Error("Manifeste trop volumineux");
    return served;
  }
  Result<bool> valheim_running(const std::filesystem::path&) override {
    note("valheim_running");
    if (fail == "valheim_running") return Error("creating process snapshot");
    return running;
  }
  Result<std::optional<std::filesystem::path>> apply_install(const std::filesystem::path& game_dir,
                                                             const std::vector<StagedFile>& files,
                                                             const State& new_state) override {
    // Each target, and, for a staged one, whether its file still exists when the commit runs;
    // stale files carry no staged path.
    std::string line = "apply_install";
    for (const StagedFile& file : files) {
      line += " " + file.target;
      // The transaction copies the staged files: they must all be there, complete, when it runs.
      if (file.staged) line += files_.exists(*file.staged) ? "=staged" : "=MISSING";
    }
    note(line);
    // How deep inside critical stretches the commit ran; 1 means exactly one stretch was open.
    critical_during_apply = interrupt_.critical_depth;
    state = new_state;
    if (fail == "apply_install") return Error("Installation annulee, anciens fichiers restaures");
    // No files means no backups, so the summary prints no backup line; any list, even stale files
    // alone, yields a backup folder.
    if (files.empty()) return std::optional<std::filesystem::path>();
    return std::optional<std::filesystem::path>(game_dir / "KVR-backups" / "1-2");
  }

  Manifest served;
  std::string fail;     // the name of the step that fails
  std::string stop_at;  // the start of the log line of the call during which the player asks for a stop
  // What valheim_running reports when it is not made to fail.
  bool running = false;
  std::vector<std::string> log;
  std::optional<State> state;
  // Stays -1 until apply_install runs.
  int critical_during_apply = -1;
  // The archives given to begin_downloads, in order: the package's id, then each file's entry and staged name.
  std::vector<std::string> downloads_begun;
  std::size_t calls_before_downloads = 0;
  int staging_ended = 0;

 private:
  void note(std::string line) {
    // The request is raised during the call, but run_install only sees it at its next
    // check_interrupt, so the call itself still completes and is logged.
    if (!stop_at.empty() && line.starts_with(stop_at)) interrupt_.request();
    log.push_back(std::move(line));
  }

  Result<void> stage(const std::filesystem::path& staged) {
    // Fails before writing anything, for both kinds of staging.
    if (fail == "stage") return Error("SHA256 incorrect : BepInEx/core/BepInEx.dll");
    // Only into a folder that is there, as a write to the disk would.
    if (files_.is_folder(staged.parent_path())) files_.add_file(staged, "staged");
    return ok();
  }

  FakeInterrupt& interrupt_;
  MemoryFileSystem& files_;
};

class InstallRunTest : public testing::Test {
 protected:
  // steps_ is declared after interrupt_, mem_ and manifest_, so the references it keeps and the
  // copy it takes are of members already built.
  InstallRunTest() : manifest_(pack()), steps_(manifest_, interrupt_, mem_.files) {
    plan_.operations = {
        {std::nullopt, 0, 0}, {std::nullopt, 0, 1}, {folder_.path() / "found.dll", 1, 0}, {std::nullopt, 2, 0}};
    plan_.stale = {"BepInEx/plugins/old/Mod.dll"};
  }

  Result<void> run() { return run_with(mem_.services()); }
  Result<void> run_with(const EngineServices& services) {
    return run_install(services, interrupt_, steps_, out_, plan_, game_dir_, manifest_, source_, cache_dir_);
  }

  // What the cache folder holds, apart from the archives folder that real archives would go to.
  std::vector<std::string> cache_content() { return entry_names(mem_.files, cache_dir_); }

  FakeInterrupt interrupt_;
  MemoryServices mem_;
  MemoryFolder folder_{mem_.files, MemoryFileSystem::root() / "player"};
  const std::filesystem::path game_dir_ = folder_.path() / "Valheim";
  // Its parents under the player folder do not exist yet, so run_install must create them.
  const std::filesystem::path cache_dir_ = folder_.path() / "Local" / "KVRModManager/cache";
  Manifest manifest_;
  ManifestSource source_{*parse_url("http://127.0.0.1/client/manifest.json"), nullptr, true};
  FakeSteps steps_;
  Plan plan_;
  std::string out_text_;
  // Appends every write, so out_text_ holds the whole summary.
  struct Sink final : OutputSink {
    explicit Sink(std::string& text) : text_(text) {}
    void write(std::string_view text) override { text_ += text; }
    std::string& text_;
  } out_{out_text_};
};

TEST_F(InstallRunTest, StagesInPlanOrderWithOneArchivePerPackageThenChecksAndInstalls) {
  ASSERT_TRUE(run().has_value());
  // Loader's archive is asked for once, before its first file; Local's never; Mod's only when its
  // file is reached.
  EXPECT_EQ(steps_.log, (std::vector<std::string>{
                            "ensure_archive Loader",
                            "stage_from_archive Loader.zip winhttp.dll -> 0",
                            "stage_from_archive Loader.zip core/BepInEx.dll -> 1",
                            "stage_from_local found.dll BepInEx/plugins/Local.dll -> 2",
                            "ensure_archive Mod",
                            "stage_from_archive Mod.zip Mod.dll -> 3",
                            "fetch_manifest",
                            "valheim_running",
                            "apply_install winhttp.dll=staged BepInEx/core/BepInEx.dll=staged "
                            "BepInEx/plugins/Local.dll=staged BepInEx/plugins/Mod/Mod.dll=staged "
                            "BepInEx/plugins/old/Mod.dll",
                        }));
  ASSERT_TRUE(steps_.state.has_value());
  EXPECT_EQ(steps_.state->revision, manifest_.revision);
  // The state is built from the manifest, whose three packages hold four files.
  EXPECT_EQ(steps_.state->files.size(), 4u);
  EXPECT_EQ(out_text_,
            "\nInstallation a jour : 4 fichiers installes/repares, 1 anciens fichiers sauvegardes.\n"
            "Sauvegarde : " +
                display_path(game_dir_ / "KVR-backups" / "1-2") + "\n" + kKeptLine);
  // The cache folder was created with its parents; the staging folder is gone.
  EXPECT_EQ(cache_content(), std::vector<std::string>());
}

TEST_F(InstallRunTest, BeginsTheNeededDownloadsInPlanOrderBeforeStagingAndEndsThemOnEveryWayOut) {
  // The loader's second file comes last: its archive is still asked for once, where its first file needs it.
  plan_.operations = {
      {std::nullopt, 0, 0}, {folder_.path() / "found.dll", 1, 0}, {std::nullopt, 2, 0}, {std::nullopt, 0, 1}};
  steps_.fail = "stage";
  ASSERT_FALSE(run().has_value());
  // Loader's files are staged as 0 and 3, Mod's as 2, and Local has no entry: staged names follow
  // places in the plan, not package order.
  EXPECT_EQ(steps_.downloads_begun,
            (std::vector<std::string>{"Loader winhttp.dll -> 0 core/BepInEx.dll -> 3", "Mod Mod.dll -> 2"}));
  EXPECT_EQ(steps_.calls_before_downloads, 0u);
  // Staging ends once even though the first stage failed, since run_install calls end_staging
  // before looking at the result.
  EXPECT_EQ(steps_.staging_ended, 1);
}

TEST_F(InstallRunTest, EmptyPlanStagesNothingButStillChecksAndWritesTheState) {
  plan_ = Plan{};
  ASSERT_TRUE(run().has_value());
  // With nothing staged, the pack and game checks still run and apply_install still receives the
  // new state.
  EXPECT_EQ(steps_.log, (std::vector<std::string>{"fetch_manifest", "valheim_running", "apply_install"}));
  EXPECT_EQ(out_text_,
            std::string("\nInstallation a jour : 0 fichiers installes/repares, 0 anciens fichiers sauvegardes.\n") +
                kKeptLine);
  EXPECT_EQ(cache_content(), std::vector<std::string>());
}

TEST_F(InstallRunTest, OnlyStaleFilesDownloadNothing) {
  plan_.operations.clear();
  ASSERT_TRUE(run().has_value());
  EXPECT_EQ(steps_.log, (std::vector<std::string>{"fetch_manifest", "valheim_running",
                                                  "apply_install BepInEx/plugins/old/Mod.dll"}));
  // The stale file alone makes the fake report a backup folder, so the backup line appears with
  // zero files installed.
  EXPECT_EQ(out_text_,
            "\nInstallation a jour : 0 fichiers installes/repares, 1 anciens fichiers sauvegardes.\n"
            "Sauvegarde : " +
                display_path(game_dir_ / "KVR-backups" / "1-2") + "\n" + kKeptLine);
}

TEST_F(InstallRunTest, ServerPackComparedByRevisionAndPackagesOnly) {
  struct Case {
    const char* name;
    std::function<void(Manifest&)> change;
    bool refused;
  };
  // The packages are compared in serialized form, and a change in a digest's letter case is
  // refused like any other change in them.
  const Case cases[] = {
      {"revision", [](Manifest& m) { m.revision = digest('1'); }, true},
      {"digest letter case", [](Manifest& m) { m.packages[2].sha256 = std::string(64, 'C'); }, true},
      {"package order", [](Manifest& m) { std::swap(m.packages[0], m.packages[1]); }, true},
      {"file mode", [](Manifest& m) { m.packages[0].files[1].mode = Mode::kSeed; }, true},
      {"server name", [](Manifest& m) { m.server = "KVR Autre"; }, false},
      {"game version", [](Manifest& m) { m.game_version = "0.220.3"; }, false},
      {"schema version", [](Manifest& m) { m.schema_version = 2; }, false},
  };
  for (const Case& c : cases) {
    steps_.log.clear();
    out_text_.clear();
    // Reset to the planned pack before each change, so that cases do not build on each other.
    steps_.served = pack();
    c.change(steps_.served);
    Result<void> outcome = run();
    if (c.refused) {
      ASSERT_FALSE(outcome.has_value()) << c.name;
      EXPECT_EQ(outcome.error().to_string(), kPackChanged) << c.name;
      // Refused right after the fetch: neither the running-game check nor the commit is reached.
      EXPECT_EQ(steps_.log.back(), "fetch_manifest") << c.name;
      EXPECT_EQ(out_text_, "") << c.name;
    } else {
      ASSERT_TRUE(outcome.has_value()) << c.name << ": " << outcome.error().to_string();
      EXPECT_TRUE(steps_.log.back().starts_with("apply_install")) << c.name;
    }
    // A refused run still leaves no staging folder behind.
    EXPECT_EQ(cache_content(), std::vector<std::string>()) << c.name;
  }
}

TEST_F(InstallRunTest, FailingStepEndsTheRunWithItsErrorAndRemovesTheStaging) {
  struct Case {
    const char* fail;
    bool running;
    std::string error;
    std::string last_call;
  };
  // The fake's apply_install fails after logging its long line, so that case skips the last-call
  // check; the running case fails with no step failing.
  const Case cases[] = {
      {"ensure_archive", false, "Archive indisponible", "ensure_archive Loader"},
      {"stage", false, "SHA256 incorrect : BepInEx/core/BepInEx.dll", "stage_from_archive Loader.zip winhttp.dll -> 0"},
      {"fetch_manifest", false, "Manifeste trop volumineux", "fetch_manifest"},
      {"valheim_running", false, "creating process snapshot", "valheim_running"},
      {"", true, "Valheim a ete lance : fermez-le puis recommencez. Aucun mod n'a ete remplace.", "valheim_running"},
      {"apply_install", false, "Installation annulee, anciens fichiers restaures", ""},
  };
  for (const Case& c : cases) {
    steps_.log.clear();
    out_text_.clear();
    steps_.fail = c.fail;
    steps_.running = c.running;
    Result<void> outcome = run();
    ASSERT_FALSE(outcome.has_value()) << c.error;
    EXPECT_EQ(outcome.error().to_string(), c.error);
    if (!c.last_call.empty()) {
      EXPECT_EQ(steps_.log.back(), c.last_call) << c.error;
    }
    EXPECT_EQ(out_text_, "") << c.error;
    EXPECT_EQ(cache_content(), std::vector<std::string>()) << c.error;
  }
}

TEST_F(InstallRunTest, CacheFolderThatCannotBeMadeFailsBeforeAnyStep) {
  // A file where the cache folder should be makes create_folders fail with the system's error,
  // which run_install returns with no message added.
  mem_.files.add_file(cache_dir_, "a file in the way");
  Result<void> outcome = run();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_TRUE(outcome.error().os_error().has_value()) << outcome.error().to_string();
  EXPECT_EQ(outcome.error().messages(), std::vector<std::string>());
  EXPECT_EQ(steps_.log, std::vector<std::string>());
  // Neither the sweep nor staging changed anything in the file system.
  EXPECT_EQ(mem_.files.changes(), std::vector<std::string>());
}

// A stop before the commit ends the run with its own message wherever it comes, and the cache folder holds again
// what it held before the run: the staging folder goes with everything staged in it.
TEST_F(InstallRunTest, StopBeforeTheCommitLeavesTheCacheAsItWas) {
  struct Case {
    const char* stop_at;
    const char* last_call;
  };
  // A stop raised during a staging call is seen at the next file's check, so the stage sharing
  // that iteration still runs. A stop during the last stage or the fetch is seen later: during
  // fetch_manifest it is caught only inside the critical stretch, after valheim_running.
  const Case cases[] = {
      {"ensure_archive Loader", "stage_from_archive Loader.zip winhttp.dll -> 0"},
      {"stage_from_archive Loader.zip core/BepInEx.dll", "stage_from_archive Loader.zip core/BepInEx.dll -> 1"},
      {"stage_from_local", "stage_from_local found.dll BepInEx/plugins/Local.dll -> 2"},
      {"stage_from_archive Mod.zip", "stage_from_archive Mod.zip Mod.dll -> 3"},
      {"fetch_manifest", "valheim_running"},
      {"valheim_running", "valheim_running"},
  };
  // A verified archive, present before the runs, that every interrupted run must leave untouched.
  folder_.write(cache_dir_ / "archives" / (digest('a') + ".zip"), "PK verified");
  const FolderPicture before = picture(mem_.files, cache_dir_);
  for (const Case& c : cases) {
    // Each case starts with no stop request pending.
    interrupt_.reset();
    steps_.log.clear();
    steps_.stop_at = c.stop_at;
    Result<void> outcome = run();
    ASSERT_FALSE(outcome.has_value()) << c.stop_at;
    EXPECT_EQ(outcome.error().to_string(), "Arret demande : aucun fichier du jeu modifie") << c.stop_at;
    EXPECT_EQ(steps_.log.back(), c.last_call) << c.stop_at;
    EXPECT_EQ(out_text_, "") << c.stop_at;
    EXPECT_EQ(picture(mem_.files, cache_dir_), before) << c.stop_at;
    // Only the archives folder is left, since the staging folder is removed on each way out.
    EXPECT_EQ(cache_content(), std::vector<std::string>{"archives"}) << c.stop_at;
  }
}

TEST_F(InstallRunTest, CommitRunsToItsEndDespiteAStopRequest) {
  steps_.stop_at = "apply_install";
  ASSERT_TRUE(run().has_value());
  EXPECT_TRUE(interrupt_.requested());
  EXPECT_EQ(steps_.critical_during_apply, 1);
  EXPECT_EQ(interrupt_.critical_depth, 0);
  EXPECT_TRUE(steps_.log.back().starts_with("apply_install")) << steps_.log.back();
  EXPECT_EQ(out_text_,
            "\nInstallation a jour : 4 fichiers installes/repares, 1 anciens fichiers sauvegardes.\n"
            "Sauvegarde : " +
                display_path(game_dir_ / "KVR-backups" / "1-2") + "\n" + kKeptLine);
  EXPECT_EQ(cache_content(), std::vector<std::string>());
}

TEST_F(InstallRunTest, LeftoversOfKilledRunsGoBeforeStagingAndTheirFailuresDoNotCount) {
  folder_.write(cache_dir_ / "kvr-stage-OLD123" / "0", "left by a killed run");
  // A file whose name starts with .tmp in the archives folder, as a download cut short would
  // leave.
  folder_.write(cache_dir_ / "archives" / ".tmpOLD123", "half a download");
  // A day and an hour after they were left, on the file system's clock; the run's own clock is a day behind.
  const std::int64_t left_ns =
      mem_.files.attributes(cache_dir_ / "kvr-stage-OLD123" / "0", LinkMode::kNoFollow)->last_write_ns;
  const std::int64_t day_ns = std::chrono::nanoseconds(std::chrono::hours(24)).count();
  // With day_ns being 24 hours in nanoseconds, the file system's clock reads left_ns + 25 h,
  // making the leftovers 25 hours old and past kLeftoverAge, while `later` stands at left_ns + 1
  // h.
  mem_.files.set_clock(left_ns + day_ns + day_ns / 24);
  FixedRunClock later(left_ns + day_ns / 24);
  ASSERT_TRUE(run_with({mem_.files, mem_.files, *mem_.random, later}).has_value());
  // Both leftovers are removed: only the archives folder, now empty, remains.
  EXPECT_EQ(cache_content(), std::vector<std::string>{"archives"});
  EXPECT_EQ(entry_names(mem_.files, cache_dir_ / "archives"), std::vector<std::string>());

  // A leftover that cannot be removed stays, and the run goes on.
  mem_.files.set_last_write(folder_.write(cache_dir_ / "kvr-stage-OLD123" / "0", "left by a killed run"), left_ns);
  mem_.files.set_last_write(cache_dir_ / "kvr-stage-OLD123", left_ns);
  // Wraps the memory file system so that its second file removal fails.
  FaultyFileSystem faulty(mem_.files);
  faulty.fail(FaultPoint::kRemoveFile, 2);  // the first removal is the clock probe's
  steps_.log.clear();
  ASSERT_TRUE(run_with({faulty, mem_.files, *mem_.random, later}).has_value());
  EXPECT_TRUE(steps_.log.back().starts_with("apply_install"));
  std::vector<std::string> left = cache_content();
  std::sort(left.begin(), left.end());
  // The leftover that could not be removed stays and the run still succeeds; the names are sorted,
  // since listing order is not what is tested.
  EXPECT_EQ(left, (std::vector<std::string>{"archives", "kvr-stage-OLD123"}));
}

// Another run's live staging folder and download, in a cache folder shared with it: a run whose clock is a day ahead
// (or behind) leaves them alone, since their age is read on the file system's clock.
TEST_F(InstallRunTest, AnotherRunsLiveLeftoversStayWhateverThisRunsClockSays) {
  folder_.write(cache_dir_ / "kvr-stage-LIVE12" / "0", "another run stages");
  folder_.write(cache_dir_ / "archives" / ".tmpLIVE12", "another run downloads");
  const std::int64_t now_ns =
      mem_.files.attributes(cache_dir_ / "kvr-stage-LIVE12" / "0", LinkMode::kNoFollow)->last_write_ns;
  // 25 hours in nanoseconds, past kLeftoverAge, applied in both directions below.
  const std::int64_t day_ns = std::chrono::nanoseconds(std::chrono::hours(25)).count();
  for (const std::int64_t offset : {day_ns, -day_ns}) {
    SCOPED_TRACE(offset > 0 ? "a day ahead" : "a day behind");
    FixedRunClock wrong(now_ns + offset);
    // The leftovers were just written on the file system's clock, so whether the run clock stands
    // 25 hours ahead or behind, they are younger than a day and stay.
    ASSERT_TRUE(run_with({mem_.files, mem_.files, *mem_.random, wrong}).has_value());
    std::vector<std::string> left = cache_content();
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"archives", "kvr-stage-LIVE12"}));
    EXPECT_EQ(entry_names(mem_.files, cache_dir_ / "archives"), std::vector<std::string>{".tmpLIVE12"});
  }
}

// A reader over `inner`, counting by file name the archives opened, and how many are open at the moment.
class CountingReader final : public FileReader {
 public:
  explicit CountingReader(FileReader& inner) : inner_(inner) {}
  // Plain opens pass through uncounted; only random-access opens are counted, by file name.
  Result<std::unique_ptr<ReadableFile>> open(const std::filesystem::path& path) override { return inner_.open(path); }
  Result<std::unique_ptr<RandomAccessFile>> open_random_access(const std::filesystem::path& path) override {
    Result<std::unique_ptr<RandomAccessFile>> file = inner_.open_random_access(path);
    if (!file) return file;
    ++opened[display_path(path.filename())];
    // Wrapped so that open_now falls again when the steps release the file.
    return std::unique_ptr<RandomAccessFile>(std::make_unique<Counted>(std::move(*file), open_now));
  }

  std::map<std::string, int> opened;
  int open_now = 0;

 private:
  class Counted final : public RandomAccessFile {
   public:
    // open_now_ refers to the reader's counter, so the reader must outlive every file it hands
    // out.
    Counted(std::unique_ptr<RandomAccessFile> inner, int& open_now) : inner_(std::move(inner)), open_now_(open_now) {
      ++open_now_;
    }
    ~Counted() override { --open_now_; }
    std::uint64_t size() const override { return inner_->size(); }
    Result<std::size_t> read_at(std::uint64_t offset, std::span<std::byte> buffer) override {
      return inner_->read_at(offset, buffer);
    }

   private:
    std::unique_ptr<RandomAccessFile> inner_;
    int& open_now_;
  };

  FileReader& inner_;
};

// The committed archive `name`, copied once into `files`; its path there.
std::filesystem::path archive_in(MemoryFileSystem& files, const std::string& name) {
  const std::filesystem::path path = MemoryFileSystem::root() / "archives" / name;
  // Copied only the first time, so later calls for the same archive reuse one file and its path.
  if (!files.exists(path)) {
    std::ifstream in(zip_test::fixture(name), std::ios::binary);
    EXPECT_TRUE(in.is_open()) << name;
    files.add_file(path, std::string(std::istreambuf_iterator<char>(in), {}));
  }
  return path;
}

TEST(InstallStepsTest, OpensEachArchiveOnceForItsFilesAndLetsGoWhenStagingEnds) {
  MemoryServices mem;
  const MemoryFolder staging(mem.files, MemoryFileSystem::root() / "staging");
  CountingReader reader(mem.files);
  StartedProcesses processes;
  FakeConsole console;
  FakeInterrupt interrupt;
  // The real install steps, reading through the counting reader.
  std::unique_ptr<InstallSteps> steps =
      make_install_steps({mem.files, reader, *mem.random, mem.clock}, processes, console, interrupt);

  // Two files from one archive, then two from the other; reopening an archive would show a count
  // of 2 for it.
  const struct {
    const char* archive;
    const char* entry;
    std::string content;
  } files_staged[] = {{"bsdtar.zip", "hello.txt", zip_test::kHello},
                      {"bsdtar.zip", "data/lorem.txt", zip_test::lorem()},
                      {"infozip_deflated.zip", "data/lorem.txt", zip_test::lorem()},
                      {"infozip_deflated.zip", "hello.txt", zip_test::kHello}};
  for (std::size_t i = 0; i < std::size(files_staged); ++i) {
    const auto& f = files_staged[i];
    // The digest and size of the expected content, so the real steps' check passes; the target is
    // the same for all four, and only the staged path differs.
    const FileSpec spec{f.entry, "BepInEx/plugins/Mod.dll", sha256_text(f.content), f.content.size(), Mode::kReplace};
    const std::filesystem::path staged = staging.path() / std::to_string(i);
    Result<void> done = steps->stage_from_archive(archive_in(mem.files, f.archive), spec, staged);
    ASSERT_TRUE(done) << done.error().to_string();
    EXPECT_EQ(staging.read(std::to_string(i)), f.content);
  }
  // Each archive is opened once although it served two files.
  EXPECT_EQ(reader.opened, (std::map<std::string, int>{{"bsdtar.zip", 1}, {"infozip_deflated.zip", 1}}));
  // After staging only one archive is open: the first is no longer held, and the second is held
  // until end_staging.
  EXPECT_EQ(reader.open_now, 1);
  steps->end_staging();
  EXPECT_EQ(reader.open_now, 0);
}

}  // namespace
}  // namespace kvr
