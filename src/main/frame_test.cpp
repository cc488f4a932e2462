/*
 * Tests run_frame end to end on a temporary folder holding a game folder with valheim.exe and an
 * unreadable install journal, through a fake console whose input, output, error text and read
 * count the tests compare exactly, a fake install finder whose answer and call count they set, and
 * a fake interrupt. Most tests stop at that journal, so they see only the banner, the folder
 * choice, the pause and the error line. Two tests go further, one by removing the journal and one
 * on a memory file system, to a manifest served by a local HTTP server. held_file_line is tested
 * on its own.
 */
#include "main/frame.h"

#include <gtest/gtest.h>

#include "manifest/manifest_test_fixture.h"
#include "network/testing/test_http_server.h"
#include "platform/file_reader.h"
#include "platform/testing/fake_console.h"
#include "platform/testing/fake_interrupt.h"
#include "platform/testing/memory_file_system.h"
#include "platform/testing/temp_folder.h"
#include "platform/text.h"

namespace kvr {
namespace {

// Exact texts of standard output; tests build each expected output by joining them in the order
// the frame writes them.
constexpr char kBanner[] = "KVR Mod Manager 0.1.0\n\n";
// Starts with a line feed because the typed answer is not echoed: the pause text closes the
// prompt's line.
constexpr char kPause[] = "\nAppuyez sur Entree pour fermer...";
constexpr char kAskFolder[] = "Valheim non trouve. Dossier contenant valheim.exe : ";
constexpr char kAskNumber[] = "Numero de l'installation : ";

// Discovery's answer, chosen by the test; the machine's own Steam is never consulted.
class FakeInstallFinder final : public InstallFinder {
 public:
  // Returns the same preset answer on every call and counts calls, so a test can prove that a
  // named folder skips discovery.
  Result<std::vector<std::filesystem::path>> find_valheim_installs() override {
    ++calls;
    return result;
  }
  // Empty by default: no candidate, so a run without --game-dir asks for the folder.
  Result<std::vector<std::filesystem::path>> result = std::vector<std::filesystem::path>{};
  int calls = 0;
};

class FrameTest : public testing::Test {
 protected:
  void SetUp() override {
    folder_.write("Valheim/valheim.exe", "MZ");
    // An install journal that cannot be read ends either mode in the folder, before any request: these tests are
    // about what comes before.
    folder_.write("Valheim/.kvr-mod-manager/transaction.json", "{");
  }

  // Replaces the console so that output, errors and the read count start empty on each call;
  // `input` is what standard input will yield. installs_ is not reset here.
  int run(std::vector<std::string> arguments, std::string input = {}) {
    console_ = FakeConsole(std::move(input));
    return run_frame(arguments, services());
  }
  // Real platform services from the fixture plus the three fakes; the struct holds references, so
  // the fixture must outlive the run.
  FrameServices services() {
    return {console_, *files_,  *reader_,  installs_,     *processes_,
            *locks_,  *random_, *run_ids_, *environment_, interrupt_};
  }
  // Two Steam candidates: a second game folder and the fixture's.
  void find_two() {
    folder_.write("Autre/valheim.exe", "MZ");
    // Discovery order decides the numbering: Autre is 1 and the fixture's folder is 2.
    installs_.result = std::vector<std::filesystem::path>{dir_ / "Autre", dir_ / "Valheim"};
  }
  // The fixture's manifest at "/client/manifest.json", its packages on `server` too.
  static void serve_manifest(TestHttpServer& server) {
    std::string manifest = valid_manifest_json();
    for (std::size_t at; (at = manifest.find("https://cdn.example/")) != std::string::npos;) {
      manifest.replace(at, 20, server.url("/"));
    }
    server.route("/client/manifest.json", reply(manifest));
  }
  // The frame prints the chosen folder canonical; resolving it through the same file system keeps
  // expectations equal on any temp folder layout.
  std::string canonical(const char* name) { return display_path(*files_->canonicalize(dir_ / name)); }

  TempFolder folder_;
  // Declared after folder_, so folder_ is built before this reference is bound to its path.
  const std::filesystem::path& dir_ = folder_.path();
  std::unique_ptr<FileSystem> files_ = make_file_system();
  std::unique_ptr<FileReader> reader_ = make_file_reader();
  std::unique_ptr<ProcessList> processes_ = make_process_list();
  std::unique_ptr<FileLocks> locks_ = make_file_locks();
  std::unique_ptr<RandomSource> random_ = make_random_source();
  std::unique_ptr<RunIdSource> run_ids_ = make_run_id_source();
  std::unique_ptr<Environment> environment_ = make_environment();
  FakeConsole console_;
  FakeInstallFinder installs_;
  FakeInterrupt interrupt_;
};

// A repeated --check is rejected by the parser: exit 2, no banner, the usage on standard error
// without the error prefix, and no pause although input is there.
TEST_F(FrameTest, RejectedCommandLinePrintsOnlyTheParserMessage) {
  EXPECT_EQ(run({"--check", "--check"}, "\n"), 2);
  EXPECT_EQ(console_.out, "");
  EXPECT_NE(console_.err.find("Usage: kvr-mod-manager"), std::string::npos);
  EXPECT_EQ(console_.err.find("ERREUR"), std::string::npos);
}

// Input that ends before any line, and an answer holding a NUL, both end the run with exit 1 after
// the pause.
TEST_F(FrameTest, FolderAnswerThatNamesNoFolderEndsTheRunAfterThePause) {
  struct Case {
    std::string answer;
    const char* error;
  };
  const Case cases[] = {
      {"", "Entree fermee ; utilisez --yes pour une installation automatisee"},
      // Cut at the NUL, the answer would name the real game folder.
      {display_path(dir_ / "Valheim") + std::string("\0/elsewhere\n", 12),
       "Chemin invalide : caractere nul dans la reponse"},
  };
  for (const Case& c : cases) {
    // No arguments and no candidate, so the frame asks for the folder and then pauses.
    EXPECT_EQ(run({}, c.answer), 1) << c.error;
    EXPECT_EQ(console_.out, std::string(kBanner) + kAskFolder + kPause) << c.error;
    EXPECT_EQ(console_.err, "\nERREUR : " + std::string(c.error) + "\n");
    // The pause reads although the answer found the input ended: on a console that read waits for Enter.
    EXPECT_EQ(console_.reads, 2) << c.error;
  }
}

// With --check or --yes the frame never asks: the input would answer a question, and any read
// would show in the output.
TEST_F(FrameTest, UnattendedRunWithoutASingleCandidateFailsWithoutAsking) {
  struct Case {
    int candidates;
    const char* input;  // what a question would read
    const char* error;
  };
  const Case cases[] = {{0, "ignored\n", "Valheim non trouve. Indiquez --game-dir avec son dossier."},
                        {2, "1\n", "Plusieurs installations trouvees. Choisissez avec --game-dir."}};
  for (const Case& c : cases) {
    // find_two stays in effect for later iterations, since installs_ persists between runs.
    if (c.candidates == 2) find_two();
    for (const char* flag : {"--check", "--yes"}) {
      EXPECT_EQ(run({flag}, c.input), 1) << flag << " " << c.candidates;
      EXPECT_EQ(console_.out, kBanner) << flag << " " << c.candidates;
      EXPECT_EQ(console_.err, "\nERREUR : " + std::string(c.error) + "\n") << flag;
    }
  }
}

TEST_F(FrameTest, QuotedAnswerNamesTheFolderWhichIsPrintedCanonical) {
  const std::filesystem::path typed = dir_ / "Valheim" / ".." / "Valheim";
  // Spaces, quotes, a ".." step and a CR are all removed or resolved; the second line feed answers
  // the pause.
  const int code = run({}, "  \"" + display_path(typed) + "\"  \r\n\n");
  const std::string canonical = display_path(*files_->canonicalize(dir_ / "Valheim"));
  EXPECT_EQ(console_.out, std::string(kBanner) + kAskFolder + "Valheim : " + canonical + "\n" + kPause);
  // The journal error shows that the answered folder was taken and reached the mode.
  EXPECT_TRUE(console_.err.starts_with("\nERREUR : Journal d'installation illisible")) << console_.err;
  EXPECT_EQ(code, 1);
}

TEST_F(FrameTest, SeveralCandidatesAreListedAndTheAnswerChooses) {
  find_two();
  const std::string list = "  1. " + display_path(dir_ / "Autre") + "\n  2. " + display_path(dir_ / "Valheim") + "\n";
  // The exit code is not checked here; the journal fails the run after the choice.
  run({}, " 2 \n\n");
  EXPECT_EQ(console_.out, kBanner + list + kAskNumber + "Valheim : " + canonical("Valheim") + "\n" + kPause);
  struct Case {
    const char* answer;
    const char* error;
  };
  // 0 is below the list's numbering from 1, 3 is past its two entries, and an empty input is
  // closed input.
  const Case cases[] = {{"0\n", "Numero invalide"},
                        {"3\n", "Numero hors liste"},
                        {"", "Entree fermee ; utilisez --yes pour une installation automatisee"}};
  for (const Case& c : cases) {
    EXPECT_EQ(run({}, c.answer), 1) << c.answer;
    EXPECT_EQ(console_.out, kBanner + list + kAskNumber + kPause) << c.answer;
    EXPECT_EQ(console_.err, "\nERREUR : " + std::string(c.error) + "\n") << c.answer;
  }
}

TEST_F(FrameTest, ASingleCandidateOrANamedFolderIsTakenWithoutQuestion) {
  struct Case {
    std::vector<std::filesystem::path> candidates;
    std::vector<std::string> arguments;
    const char* input;  // what a question would read
    int discoveries;
  };
  const Case cases[] = {
      {{dir_ / "Valheim"}, {"--yes"}, "1\n", 1},
      // A named folder skips discovery, whatever it would find.
      {{dir_ / "Autre", dir_ / "Valheim"}, {"--yes", "--game-dir", display_path(dir_ / "Valheim")}, "", 0},
  };
  folder_.write("Autre/valheim.exe", "MZ");
  for (const Case& c : cases) {
    // A fresh finder per case, so calls counts only this run's discovery.
    installs_ = FakeInstallFinder();
    installs_.result = c.candidates;
    run(c.arguments, c.input);
    // No question and no pause: arguments were given, and the output ends at the chosen folder's
    // line.
    EXPECT_EQ(console_.out, kBanner + std::string("Valheim : ") + canonical("Valheim") + "\n") << c.arguments.size();
    EXPECT_EQ(installs_.calls, c.discoveries) << c.arguments.size();
  }
}

TEST_F(FrameTest, DiscoveryErrorEndsTheRunUnchanged) {
  // The error chain prints as the context, ": ", then the first message, exactly as discovery gave
  // it.
  installs_.result = Error("unterminated quoted string").context("parsing C:\\Steam\\steamapps\\libraryfolders.vdf");
  EXPECT_EQ(run({"--check"}), 1);
  EXPECT_EQ(console_.out, kBanner);
  EXPECT_EQ(console_.err, "\nERREUR : parsing C:\\Steam\\steamapps\\libraryfolders.vdf: unterminated quoted string\n");
}

TEST_F(FrameTest, GameFolderNameCannotDriveTheTerminal) {
  // A C1 CSI (allowed in file names on both systems) is shown escaped; the accented letter stays as it is.
  const std::filesystem::path game = dir_ / path_from_utf8(
                                                "Val\xC2\x9B"
                                                "2Jh\xC3\xA9im");
  folder_.write(game / "valheim.exe", "MZ");
  // A URL the policy refuses: the run ends before any request.
  run({"--check", "--manifest-url", "http://127.0.0.1:1/m.json", "--game-dir", display_path(game)});
  const std::string shown = display_path(*files_->canonicalize(dir_) / "Val") + "\\u009B2Jh\xC3\xA9im";
  const std::string expected = kBanner + std::string("Valheim : ") + shown + "\n";
  // Only the prefix is compared, since the refused URL's error follows.
  EXPECT_EQ(console_.out.substr(0, expected.size()), expected);
}

TEST_F(FrameTest, UnwritableStandardOutputFailsTheRun) {
  constexpr char kOutputError[] = "\nERREUR : Ecriture sur la sortie standard impossible: Broken pipe (os error 32)\n";
  struct Case {
    std::vector<std::string> arguments;
    std::string out;
  };
  const std::string game = display_path(dir_ / "Valheim");
  const Case cases[] = {
      {{"--version"}, "kvr-mod-manager 0.1.0\n"},
      // Stopped before the mode: nothing is fetched or installed for a report that cannot be read.
      {{"--game-dir", game}, std::string(kBanner) + "Valheim : " + canonical("Valheim") + "\n"},
      {{"--check", "--game-dir", game}, std::string(kBanner) + "Valheim : " + canonical("Valheim") + "\n"},
  };
  for (const Case& c : cases) {
    console_ = FakeConsole();
    // Every flush fails, so each case shows how far writing got before the run stopped with exit
    // 1.
    console_.fail_flush = true;
    // run_frame is called directly, keeping the failing console that run would replace.
    EXPECT_EQ(run_frame(c.arguments, services()), 1) << c.arguments.front();
    EXPECT_EQ(console_.out, c.out);
    EXPECT_EQ(console_.err, kOutputError);
  }
}

TEST_F(FrameTest, StopAtAQuestionEndsTheRunWithoutThePause) {
  console_ = FakeConsole();
  console_.stop_while_reading = &interrupt_;
  EXPECT_EQ(run_frame({}, services()), 1);
  // The output ends at the prompt: a stop while reading skips the pause.
  EXPECT_EQ(console_.out, std::string(kBanner) + kAskFolder);
  EXPECT_EQ(console_.err, "\nERREUR : Arret demande : aucun fichier du jeu modifie\n");
}

TEST_F(FrameTest, StopAtTheInstallQuestionLeavesTheCacheAndReleasesTheLock) {
  TestHttpServer server;
  ASSERT_TRUE(server.started());
  serve_manifest(server);
  // Without the journal the run gets past recovery to the plan and the install question.
  std::filesystem::remove(dir_ / "Valheim" / ".kvr-mod-manager" / "transaction.json");
  // An archive from an earlier run, which must survive the stop untouched.
  folder_.write("cache/archives/" + digest_of('1') + ".zip", "PK from an earlier run");

  console_ = FakeConsole();
  console_.stop_while_reading = &interrupt_;
  const int code =
      run_frame({"--game-dir", display_path(dir_ / "Valheim"), "--manifest-url", server.url("/client/manifest.json"),
                 "--allow-local-http", "--cache-dir", display_path(dir_ / "cache")},
                services());
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(console_.out.ends_with("\nInstaller avec sauvegarde des fichiers remplaces ? [O/n] ")) << console_.out;
  EXPECT_EQ(console_.err, "\nERREUR : Arret demande : aucun fichier du jeu modifie\n");
  std::vector<std::string> cache;
  // Lists every entry relative to the cache with "/" separators, so new files or folders would
  // show.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_ / "cache")) {
    cache.push_back(entry.path().lexically_relative(dir_ / "cache").generic_string());
  }
  EXPECT_EQ(cache, (std::vector<std::string>{"archives", "archives/" + digest_of('1') + ".zip"}));
  EXPECT_EQ(folder_.read("cache/archives/" + digest_of('1') + ".zip"), "PK from an earlier run");
  // A fresh handle can take the lock only if the run released its own.
  Result<std::unique_ptr<LockFile>> lock = locks_->open(dir_ / "Valheim" / ".kvr-mod-manager" / "install.lock");
  ASSERT_TRUE(lock.has_value());
  EXPECT_TRUE((*lock)->try_lock().has_value());
}

// A pending journal whose lock a live run holds is an install at work: the check says so, as a second install would.
// With the lock free or without a lock file it is an interrupted install. The check creates no lock file and lets
// the lock go.
TEST_F(FrameTest, CheckBesideAPendingJournalTellsALiveInstallFromAnInterruptedOne) {
  const std::filesystem::path lock_file = dir_ / "Valheim" / ".kvr-mod-manager" / "install.lock";
  const std::vector<std::string> check = {"--check", "--game-dir", display_path(dir_ / "Valheim")};
  const std::string interrupted =
      "\nERREUR : Installation interrompue : relancez sans --check pour restaurer les fichiers.\n";
  for (const bool lock_file_exists : {false, true}) {
    for (const bool held : {false, true}) {
      // A held lock needs a lock file; this combination is skipped, leaving three cases.
      if (held && !lock_file_exists) continue;
      SCOPED_TRACE(std::string(lock_file_exists ? "lock file" : "no lock file") + (held ? ", held" : ""));
      // Cleared each time, so no lock file carries over from the previous case.
      std::filesystem::remove(lock_file);
      if (lock_file_exists) folder_.write("Valheim/.kvr-mod-manager/install.lock", "");
      std::unique_ptr<LockFile> holder;
      std::string expected = interrupted;
      if (held) {
        Result<std::unique_ptr<LockFile>> taken = locks_->open(lock_file);
        ASSERT_TRUE(taken.has_value() && (*taken)->try_lock().has_value());
        holder = std::move(*taken);
        // A second handle's refusal yields the exact system error that the run is expected to
        // wrap.
        Result<std::unique_ptr<LockFile>> other = locks_->open(lock_file);
        ASSERT_TRUE(other.has_value());
        Result<void> refused = (*other)->try_lock();
        ASSERT_FALSE(refused.has_value());
        expected =
            "\nERREUR : Une autre installation KVR utilise deja ce dossier: " + refused.error().to_string() + "\n";
      }
      EXPECT_EQ(run(check), 1);
      EXPECT_EQ(console_.err, expected);
      // The check leaves the lock file's presence as it found it.
      EXPECT_EQ(std::filesystem::exists(lock_file), lock_file_exists);
      // The test's hold is dropped first, so the lock taken below proves the run let go too.
      holder.reset();
      if (lock_file_exists) {
        Result<std::unique_ptr<LockFile>> after = locks_->open(lock_file);
        ASSERT_TRUE(after.has_value());
        EXPECT_TRUE((*after)->try_lock().has_value());
      }
    }
  }
}

// The check, on a game folder held in memory: not one change, and no content read but that of the pack's files.
TEST_F(FrameTest, CheckChangesNothing) {
  TestHttpServer server;
  ASSERT_TRUE(server.started());
  serve_manifest(server);
  // One memory file system serves as both FileSystem and FileReader, recording every change and
  // read.
  MemoryFileSystem files;
  const std::filesystem::path game = MemoryFileSystem::root() / "Valheim";
  files.add_file(game / "valheim.exe", "MZ");
  // The loader's size, so that only its digest can tell it from the pack's.
  files.add_file(game / "winhttp.dll", std::string(26624, 'w'));
  files.add_file(game / "BepInEx" / "plugins" / "Unlisted.dll", "a mod the pack does not have");
  // Setup writes are dropped from the record, so only the run's own operations count.
  files.clear_record();

  console_ = FakeConsole();
  FrameServices check{console_, files,    files,     installs_,     *processes_,
                      *locks_,  *random_, *run_ids_, *environment_, interrupt_};
  // Exit 0: the memory folder has no journal, so the check runs to its end.
  EXPECT_EQ(run_frame({"--check", "--game-dir", display_path(game), "--manifest-url",
                       server.url("/client/manifest.json"), "--allow-local-http"},
                      check),
            0)
      << console_.err;
  EXPECT_TRUE(console_.out.ends_with("\nVerification terminee. Aucun fichier du jeu modifie.\n")) << console_.out;
  EXPECT_EQ(files.changes(), std::vector<std::string>{});
  std::vector<std::string> opened;
  for (const std::string& read : files.reads()) {
    if (read.starts_with("open ")) opened.push_back(read);
  }
  // Only winhttp.dll is opened for its content; valheim.exe and the unlisted mod are not.
  EXPECT_EQ(opened, std::vector<std::string>{"open " + (game / "winhttp.dll").generic_string()});
}

TEST(HeldFileLine, SaysWhichFileTheToolWaitsForAndHowLong) {
  // The \x01 control character in the name must reach the line escaped, not raw.
  const std::filesystem::path file = std::filesystem::path("Valheim") / "BepInEx" / "plugins" / "Mod\x01.dll";
  EXPECT_EQ(held_file_line(file), "  En attente : " + safe_path_text(file) +
                                      " est ouvert par un autre programme (un antivirus ?) ; nouvel essai pendant 30 s "
                                      "au plus\n");
  // safe_path_text shows that byte as the four visible characters "\x01".
  EXPECT_NE(held_file_line(file).find("Mod\\x01.dll"), std::string::npos);
}

}  // namespace
}  // namespace kvr
