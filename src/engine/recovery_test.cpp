#include "engine/recovery.h"

#include <gtest/gtest.h>

#include "common/ascii.h"
#include "engine/engine_test_support.h"
#include "engine/tool_folder.h"
#include "platform/testing/fake_console.h"
#include "platform/testing/faulty_file_system.h"
#include "platform/testing/odd_files.h"
#include "platform/text.h"

namespace kvr {
namespace {

const std::filesystem::path kJournal = std::filesystem::path(kToolFolderName) / kJournalFileName;
const std::filesystem::path kStateFile = std::filesystem::path(kToolFolderName) / kStateFileName;
const std::filesystem::path kBackups = std::filesystem::path(kBackupsFolderName) / kTestRunId;
const std::filesystem::path kKept = kBackups / kKeptFilesFolderName;
const std::string kKeptLine = "Fichiers modifies depuis l'installation conserves dans : ";

// Writes every file below `from` in memory to the same place below the folder `to` on the disk.
void copy_to_disk(const MemoryFolder& from, const TempFolder& to) {
  for (const auto& [path, content] : from.files().files_below(from.path())) to.write(path, content);
}

const State kOldState{
    1, "r1", {{"BepInEx/plugins/A.dll", sha256_text("a 1")}, {"BepInEx/plugins/B.dll", sha256_text("b 1")}}};

// The journal of the install that lay_out_interrupted_install leaves cut short.
Journal interrupted_journal() {
  Journal journal;
  journal.run_id = std::string(kTestRunId);
  journal.original_state = kOldState;
  journal.records = {{"BepInEx/plugins/A.dll", sha256_text("a 1"), sha256_text("a 2")},
                     {"BepInEx/plugins/C.dll", std::nullopt, sha256_text("c 2")},
                     {"BepInEx/plugins/B.dll", sha256_text("b 1"), std::nullopt}};
  return journal;
}

// A game folder in the middle of an install: A.dll replaced, B.dll removed, C.dll added, state.json new; the journal
// is not written.
template <typename Folder>
void lay_out_interrupted_install(const Folder& game) {
  game.write(kBackups / "BepInEx/plugins/A.dll", "a 1");
  game.write(kBackups / "BepInEx/plugins/B.dll", "b 1");
  game.write("BepInEx/plugins/A.dll", "a 2");
  game.write("BepInEx/plugins/C.dll", "c 2");
  game.write(kStateFile, "{\"new\": true}");
}

// The game folder once the install above is restored.
FolderPicture restored_install() {
  return {{"BepInEx/plugins/A.dll", "a 1"},
          {"BepInEx/plugins/B.dll", "b 1"},
          {kStateFile.generic_string(), state_to_json(kOldState)}};
}

// The interrupted install in memory; the real services serve the cases that must meet a real disk, each on a copy
// of the folder there.
class RecoveryTest : public testing::Test {
 protected:
  RecoveryTest() { lay_out_interrupted_install(game_); }

  FolderPicture restored() const { return restored_install(); }
  Result<void> restore(FileSystem& files) { return restore_from_journal(mem_.services(files), game_.path(), journal_); }
  Result<void> restore() { return restore(mem_.files); }
  std::string restore_error() {
    Result<void> result = restore();
    return result ? "no error" : result.error().to_string();
  }
  Result<bool> recover() { return recover_interrupted_install(mem_.services(), console_, game_.path()); }

  MemoryServices mem_;
  MemoryFolder game_{mem_.files, MemoryFileSystem::root() / "game"};
  RealServices real_;
  FakeConsole console_;
  State old_state_ = kOldState;
  Journal journal_ = interrupted_journal();
};

TEST_F(RecoveryTest, RestoresFromTheLastRecordToTheFirstAndDeletesTheJournal) {
  game_.write(kJournal, journal_to_json(journal_));
  FaultyFileSystem counting(mem_.files);
  Result<bool> recovered = recover_interrupted_install(mem_.services(counting), console_, game_.path());
  ASSERT_TRUE(recovered.has_value()) << recovered.error().to_string();
  EXPECT_TRUE(*recovered);
  EXPECT_EQ(console_.out, "Restauration de l'installation interrompue...\n");
  EXPECT_EQ(picture(game_), restored());
  // The backups stay where the player can find them; A.dll held the installed bytes, so nothing was kept.
  EXPECT_EQ(game_.read(kBackups / "BepInEx/plugins/A.dll"), "a 1");
  EXPECT_FALSE(mem_.files.exists(game_.path() / kKept));
  EXPECT_EQ(counting.calls(FaultPoint::kCopy), 2u);

  // A second start finds nothing to do and says nothing.
  console_.out.clear();
  Result<bool> again = recover();
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(*again);
  EXPECT_EQ(console_.out, "");
}

TEST_F(RecoveryTest, RecordsAreHandledFromTheLastToTheFirst) {
  // The last record is checked first, and its hash does not match its backup, so the restore stops before the
  // first record could copy anything.
  journal_.records = {{"BepInEx/plugins/A.dll", sha256_text("a 1"), sha256_text("a 2")},
                      {"BepInEx/plugins/B.dll", sha256_text("b 0"), std::nullopt}};
  ASSERT_EQ(restore_error(), "Sauvegarde alteree : " +
                                 display_path((game_.path() / kBackups / "BepInEx/plugins/B.dll").make_preferred()));
  // Nothing was copied: the last record, checked first, failed before any change.
  EXPECT_EQ(game_.read("BepInEx/plugins/A.dll"), "a 2");
  EXPECT_EQ(mem_.files.changes(), std::vector<std::string>());
}

// A game file that is a hard link to a file elsewhere: the restore replaces the name in the game folder, and the file
// elsewhere keeps its bytes and stays the same file.
template <typename World>
class RecoveryHardLinkTest : public testing::Test {};
TYPED_TEST_SUITE(RecoveryHardLinkTest, BothWorlds, WorldNames);

TYPED_TEST(RecoveryHardLinkTest, RestoreReplacesAHardLinkedFileNeverWritesThroughIt) {
  TypeParam world;
  const auto game = world.folder("game");
  lay_out_interrupted_install(game);
  const auto elsewhere = world.folder("elsewhere");
  const std::filesystem::path outside = elsewhere.write("A.dll", "a 2");
  const std::filesystem::path game_file = game.path() / "BepInEx/plugins/A.dll";
  if (!world.hard_link(outside, elsewhere.path() / "same-file.dll") || !world.hard_link(outside, game_file)) {
    GTEST_SKIP() << "this system cannot create hard links";
  }
  game.write(kJournal, journal_to_json(interrupted_journal()));

  FakeConsole console;
  Result<bool> recovered = recover_interrupted_install(world.services(world.files()), console, game.path());
  ASSERT_TRUE(recovered.has_value()) << recovered.error().to_string();
  EXPECT_EQ(picture(game), restored_install());
  EXPECT_EQ(elsewhere.read("A.dll"), "a 2");
  EXPECT_TRUE(world.same_file(outside, elsewhere.path() / "same-file.dll"));
  EXPECT_FALSE(world.same_file(outside, game_file));
}

// One record, whatever was at its target before the install, what the install put there and what is there now.
TEST(RecoveryKeepTest, KeepsWhatIsNeitherTheOriginalNorTheInstalledFile) {
  const std::string target = "BepInEx/config/BepInEx.cfg";
  using Content = std::optional<std::string>;
  struct Case {
    std::string name;
    Content original;  // also the backup's content
    Content installed;
    Content present;
    Content kept;
  };
  const std::vector<Case> cases = {
      {"the installed bytes", "before", "installed", "installed", std::nullopt},
      {"edited since the install", "before", "installed", "edited", "edited"},
      {"already restored", "before", "installed", "before", std::nullopt},
      {"already absent", "before", "installed", std::nullopt, std::nullopt},
      {"added, the installed bytes", std::nullopt, "installed", "installed", std::nullopt},
      {"added, then edited", std::nullopt, "installed", "edited", "edited"},
      // A file the install removed, or any record of a journal written before installed digests were recorded.
      {"no installed digest", "before", std::nullopt, "installed", "installed"},
      {"added, no installed digest", std::nullopt, std::nullopt, "installed", "installed"},
  };
  const auto digest = [](const Content& content) {
    return content ? std::optional<std::string>(sha256_text(*content)) : std::nullopt;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryServices mem;
    const MemoryFolder game(mem.files, MemoryFileSystem::root() / "game");
    FakeConsole console;
    const Journal journal{
        1, std::string(kTestRunId), std::nullopt, {{target, digest(c.original), digest(c.installed)}}};
    game.write(kJournal, journal_to_json(journal));
    if (c.original) game.write(kBackups / target, *c.original);
    if (c.present) game.write(target, *c.present);

    Result<bool> recovered = recover_interrupted_install(mem.services(), console, game.path());
    ASSERT_TRUE(recovered.has_value()) << recovered.error().to_string();
    FolderPicture expected;
    if (c.original) expected[target] = *c.original;
    EXPECT_EQ(picture(game), expected);
    std::string out = "Restauration de l'installation interrompue...\n";
    if (c.kept) {
      EXPECT_EQ(game.read(kKept / target), *c.kept);
      out += kKeptLine + display_path(game.path() / kKept) + "\n";
    } else {
      EXPECT_FALSE(mem.files.exists(game.path() / kKept));
    }
    EXPECT_EQ(console.out, out);
  }
}

// A restore that stopped after keeping the player's edit, then the game rewrote the file: the newer bytes are kept
// beside the earlier copy and the restore ends; a restore run again with bytes already kept keeps nothing more.
TEST_F(RecoveryTest, KeptCopyFromAnEarlierAttemptIsReusedAndNewerBytesAreKeptBesideIt) {
  const std::filesystem::path kept = kKept / "BepInEx/plugins/A.dll";
  const std::filesystem::path second = kKept / "BepInEx/plugins/A (2).dll";
  game_.write("BepInEx/plugins/A.dll", "edited by the player");
  game_.write(kept, "edited by the player");
  ASSERT_EQ(restore_error(), "no error");
  EXPECT_EQ(picture(game_), restored());
  EXPECT_EQ(game_.read(kept), "edited by the player");
  EXPECT_FALSE(mem_.files.exists(game_.path() / second));

  for (const char* attempt : {"a second restore", "a third, over bytes kept already"}) {
    SCOPED_TRACE(attempt);
    game_.write("BepInEx/plugins/A.dll", "edited again");
    ASSERT_EQ(restore_error(), "no error");
    EXPECT_EQ(picture(game_), restored());
    EXPECT_EQ(game_.read(kept), "edited by the player");
    EXPECT_EQ(game_.read(second), "edited again");
    EXPECT_FALSE(mem_.files.exists(game_.path() / kKept / "BepInEx/plugins/A (3).dll"));
  }
}

// A keep that failed leaves the folders it made, empty: the player is not sent to look at nothing.
TEST_F(RecoveryTest, KeepThatFailedIsNotToldAsKept) {
  game_.write("BepInEx/plugins/A.dll", "edited by the player");
  game_.write(kJournal, journal_to_json(journal_));
  FaultyFileSystem faulty(mem_.files);
  faulty.fail(FaultPoint::kCopy, 2);  // B.dll's backup is copied first, then A.dll's keep
  Result<bool> recovered = recover_interrupted_install(mem_.services(faulty), console_, game_.path());
  ASSERT_FALSE(recovered.has_value());
  EXPECT_TRUE(recovered.error().to_string().starts_with("Conservation de ")) << recovered.error().to_string();
  EXPECT_TRUE(mem_.files.is_folder(game_.path() / kKept / "BepInEx/plugins"));
  EXPECT_EQ(console_.out, "Restauration de l'installation interrompue...\n");
  EXPECT_EQ(game_.read("BepInEx/plugins/A.dll"), "edited by the player");
}

TEST_F(RecoveryTest, KeptFilesAreToldEvenWhenTheRestoreThenFails) {
  // B.dll, which the install removed, is back with other bytes; A.dll's backup, handled after it, is damaged.
  game_.write("BepInEx/plugins/B.dll", "b from elsewhere");
  game_.write(kBackups / "BepInEx/plugins/A.dll", "edited by hand");
  game_.write(kJournal, journal_to_json(journal_));
  Result<bool> recovered = recover();
  ASSERT_FALSE(recovered.has_value());
  EXPECT_TRUE(recovered.error().to_string().starts_with("Sauvegarde alteree : ")) << recovered.error().to_string();
  EXPECT_EQ(game_.read(kKept / "BepInEx/plugins/B.dll"), "b from elsewhere");
  EXPECT_EQ(game_.read("BepInEx/plugins/B.dll"), "b 1");
  EXPECT_EQ(console_.out,
            "Restauration de l'installation interrompue...\n" + kKeptLine + display_path(game_.path() / kKept) + "\n");
}

// An install complete but for the deletion of its journal; the player then edits one of its files. The next start
// rolls the install back and keeps the edit.
TEST(RecoveryKeepTest, EditAfterACompleteInstallSurvivesItsRollback) {
  MemoryServices mem;
  MemoryInstallScenario scenario(mem.files);
  scenario.game.write("BepInEx/config/BepInEx.cfg", "the player's first settings");
  scenario.stage("BepInEx/config/BepInEx.cfg", "the pack's settings");
  const FolderPicture before = picture(scenario.game);
  FaultyFileSystem faulty(mem.files);
  faulty.fail(FaultPoint::kRemoveFile, 3);  // the two stale files, then the journal
  ASSERT_FALSE(
      apply_install(mem.services(faulty), discarded_output(), scenario.game.path(), scenario.list, scenario.new_state));
  ASSERT_TRUE(mem.files.exists(scenario.game.path() / kJournal));
  ASSERT_EQ(scenario.game.read("BepInEx/config/BepInEx.cfg"), "the pack's settings");
  scenario.game.write("BepInEx/config/BepInEx.cfg", "the player's edit after the install");

  FakeConsole console;
  Result<bool> recovered = recover_interrupted_install(mem.services(), console, scenario.game.path());
  ASSERT_TRUE(recovered.has_value()) << recovered.error().to_string();
  EXPECT_EQ(console.out, "Restauration de l'installation interrompue...\n" + kKeptLine +
                             display_path(scenario.game.path() / kKept) + "\n");
  EXPECT_EQ(picture(scenario.game), before);
  // Only the edited file: the others held what the install put there.
  FolderPicture kept;
  for (const auto& [path, content] : picture(mem.files, scenario.game.path() / kKept, true)) kept[path] = content;
  EXPECT_EQ(kept, (FolderPicture{{"BepInEx/config/BepInEx.cfg", "the player's edit after the install"}}));
}

// A destination whose attributes cannot be read is neither missing nor known: the restore stops there and keeps the
// journal rather than put the backup over bytes it has not looked at, or call a file gone that may be there.
TEST_F(RecoveryTest, DestinationThatCannotBeDescribedStopsTheRestore) {
  game_.write("BepInEx/plugins/A.dll", "a 3, edited after the install");
  struct Case {
    const char* name;
    const char* content;
  };
  // The records go from the last to the first: C (added by the install) comes before A (replaced by it).
  for (const Case& c : {Case{"C.dll", "c 2"}, Case{"A.dll", "a 3, edited after the install"}}) {
    SCOPED_TRACE(c.name);
    FaultyFileSystem undescribed(mem_.files);
    fail_to_describe(undescribed, c.name);
    Result<void> result = restore(undescribed);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().to_string(), "Input/output error (os error 5)");
    EXPECT_EQ(game_.read(std::filesystem::path("BepInEx/plugins") / c.name), c.content);
  }
}

TEST_F(RecoveryTest, RecordsAlreadyRestoredAreSkipped) {
  game_.write("BepInEx/plugins/A.dll", "a 1");
  game_.write("BepInEx/plugins/B.dll", "b 1");
  mem_.files.erase(game_.path() / "BepInEx/plugins/C.dll");
  FaultyFileSystem counting(mem_.files);
  ASSERT_TRUE(restore(counting).has_value());
  EXPECT_EQ(counting.calls(FaultPoint::kCopy), 0u);
  EXPECT_EQ(counting.calls(FaultPoint::kRemoveFile), 0u);
  EXPECT_EQ(picture(game_), restored());
}

TEST_F(RecoveryTest, NoOriginalStateRemovesTheStateFile) {
  journal_.original_state.reset();
  ASSERT_EQ(restore_error(), "no error");
  EXPECT_FALSE(mem_.files.exists(game_.path() / kStateFile));
  ASSERT_EQ(restore_error(), "no error");  // and a state file already gone is fine
}

TEST_F(RecoveryTest, WholeJournalChecksComeBeforeAnyChange) {
  struct Case {
    std::string name;
    std::function<void(Journal&)> alter;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"schema", [](Journal& j) { j.schema_version = 2; }, "Journal de restauration invalide"},
      {"20,001 records",
       [](Journal& j) {
         j.records.resize(kMaxJournalRecords + 1, Record{"BepInEx/plugins/Gone.dll", std::nullopt, std::nullopt});
       },
       "Journal de restauration invalide"},
      {"a target twice, letter case aside",
       [](Journal& j) {
         j.records.push_back(Record{"bepinex/PLUGINS/a.dll", std::nullopt, std::nullopt});
       },
       "Journal de restauration invalide"},
      {"run id with a letter", [](Journal& j) { j.run_id = "1765000000123456700-a"; },
       "Identifiant de sauvegarde invalide"},
      {"invalid recorded state", [](Journal& j) { j.original_state->schema_version = 2; }, "Etat local invalide"},
  };
  const FolderPicture before = picture(game_, true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Journal journal = journal_;
    c.alter(journal);
    Result<void> result = restore_from_journal(mem_.services(), game_.path(), journal);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().to_string(), c.error);
    EXPECT_EQ(picture(game_, true), before);
    EXPECT_EQ(mem_.files.changes(), std::vector<std::string>());
  }
}

// Nothing exists under BepInEx: 20,000 records cost no queries of the files.
TEST_F(RecoveryTest, TwentyThousandRecordsAreAccepted) {
  journal_.records.clear();
  for (std::size_t i = 0; i < kMaxJournalRecords; ++i) {
    journal_.records.push_back(Record{"BepInEx/plugins/Gone" + std::to_string(i) + ".dll", std::nullopt, std::nullopt});
  }
  FaultyFileSystem files(mem_.files);
  files.fail_query(
      Query::kAttributes,
      [](const std::filesystem::path& path, LinkMode) { return path.generic_string().contains("/BepInEx"); },
      Error(OsError{2, "No such file or directory", true}));
  Result<void> result = restore(files);
  ASSERT_TRUE(result.has_value()) << result.error().to_string();
  EXPECT_EQ(game_.read(kStateFile), state_to_json(old_state_));
}

TEST_F(RecoveryTest, RecordFailuresStopTheRestoreWhereTheyHappen) {
  const std::string backup_a = display_path((game_.path() / kBackups / "BepInEx/plugins/A.dll").make_preferred());
  const std::string backup_b = display_path((game_.path() / kBackups / "BepInEx/plugins/B.dll").make_preferred());
  struct Case {
    std::string name;
    std::function<void(const MemoryFolder&, Journal&)> arrange;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"altered backup",
       [](const MemoryFolder& game, Journal& journal) {
         (void)game;
         (void)journal;
         game.write(kBackups / "BepInEx/plugins/A.dll", "edited by hand");
       },
       "Sauvegarde alteree : " + backup_a},
      // Checked even though B.dll is already restored: the backup is the player's only copy.
      {"missing backup",
       [](const MemoryFolder& game, Journal& journal) {
         (void)game;
         (void)journal;

         game.write("BepInEx/plugins/B.dll", "b 1");
         game.files().erase(game.path() / kBackups / "BepInEx/plugins/B.dll");
       },
       "Lecture de " + backup_b},
      {"upper-case hash",
       [](const MemoryFolder& game, Journal& journal) {
         (void)game;
         (void)journal;
         journal.records[0].original_hash = ascii_upper(sha256_text("a 1"));
       },
       "Sauvegarde alteree : " + backup_a},
      {"short hash",
       [](const MemoryFolder& game, Journal& journal) {
         (void)game;
         (void)journal;
         journal.records[0].original_hash = "abc";
       },
       "SHA256 invalide"},
      {"added file replaced by a folder",
       [](const MemoryFolder& game, Journal& journal) {
         (void)game;
         (void)journal;

         game.files().erase(game.path() / "BepInEx/plugins/C.dll");
         game.write("BepInEx/plugins/C.dll/inside", "x");
       },
       "La cible a ete remplacee par un dossier : " +
           display_path((game_.path() / "BepInEx/plugins/C.dll").make_preferred())},
  };
  const auto remove_if_there = [this](const std::filesystem::path& relative) {
    mem_.files.erase(game_.path() / relative);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange(game_, journal_);
    const std::string error = restore_error();
    EXPECT_TRUE(error.starts_with(c.error)) << error;
    // Nothing written back yet: state.json still holds the install's.
    EXPECT_EQ(game_.read(kStateFile), "{\"new\": true}");
    // Reset for the next case.
    game_.write(kBackups / "BepInEx/plugins/A.dll", "a 1");
    game_.write(kBackups / "BepInEx/plugins/B.dll", "b 1");
    journal_.records[0].original_hash = sha256_text("a 1");
    remove_if_there("BepInEx/plugins/C.dll");
    game_.write("BepInEx/plugins/C.dll", "c 2");
    remove_if_there("BepInEx/plugins/B.dll");
    game_.write("BepInEx/plugins/A.dll", "a 2");
  }
}

TEST_F(RecoveryTest, AlteredBackupLeavesLaterRecordsRestored) {
  game_.write(kBackups / "BepInEx/plugins/A.dll", "edited by hand");
  game_.write(kJournal, journal_to_json(journal_));
  Result<bool> recovered = recover();
  ASSERT_FALSE(recovered.has_value());
  EXPECT_EQ(game_.read("BepInEx/plugins/B.dll"), "b 1");
  EXPECT_FALSE(mem_.files.exists(game_.path() / "BepInEx/plugins/C.dll"));
  EXPECT_TRUE(mem_.files.exists(game_.path() / kJournal));
  EXPECT_EQ(console_.out, "Restauration de l'installation interrompue...\n");
}

TEST_F(RecoveryTest, JournalNamingATargetTwiceIsKeptAndNothingChanges) {
  journal_.records.push_back(Record{"BepInEx/plugins/\u00c9t\u00e9.dll", std::nullopt, std::nullopt});
  journal_.records.push_back(Record{"BepInEx/plugins/\u00e9T\u00c9.dll", std::nullopt, std::nullopt});
  game_.write(kJournal, journal_to_json(journal_));
  const FolderPicture before = picture(game_, true);
  Result<bool> recovered = recover();
  ASSERT_FALSE(recovered.has_value());
  EXPECT_EQ(recovered.error().to_string(), "Journal de restauration invalide");
  EXPECT_EQ(picture(game_, true), before);
  EXPECT_EQ(mem_.files.changes(), std::vector<std::string>());
}

TEST_F(RecoveryTest, UnreadableJournalIsReportedBeforeAnyMessage) {
  const FolderPicture before = picture(game_, true);
  for (const std::string& json :
       {std::string("{\"schema_version\": 1, \"run_id\": \"1-2\", \"rec"), std::string("[1, \"1-2\", null]")}) {
    SCOPED_TRACE(json);
    game_.write(kJournal, json);
    Result<bool> recovered = recover();
    ASSERT_FALSE(recovered.has_value());
    EXPECT_TRUE(recovered.error().to_string().starts_with(
        "Journal d'installation illisible : conserver KVR-backups et contacter l'organisateur: "))
        << recovered.error().to_string();
    EXPECT_EQ(console_.out, "");
    FolderPicture now = picture(game_, true);
    now.erase(kJournal.generic_string());
    EXPECT_EQ(now, before);
    EXPECT_EQ(mem_.files.changes(), std::vector<std::string>());
  }
}

// On the disk, with a real named pipe where the system can make one in a folder; in memory below.
TEST_F(RecoveryTest, JournalThatIsNotARegularFileWithinTheLimitIsRefusedAtOnce) {
  struct Case {
    OddFile kind;
    std::uint64_t size;
    std::string expected;
  };
  const Case cases[] = {
      {OddFile::kNamedPipe, 0, "not a regular file"},
      {OddFile::kLarge, kMaxToolFileBytes + 1, "file larger than 67108864 bytes"},
  };
  TempFolder game;
  copy_to_disk(game_, game);
  const FolderPicture before = picture(game.path(), true);
  for (const Case& c : cases) {
    SCOPED_TRACE(odd_file_name(c.kind));
    std::filesystem::remove_all(game.path() / kJournal);
    if (Result<void> made = make_odd_file(c.kind, game.path() / kJournal, c.size); !made) {
      EXPECT_EQ(c.kind, OddFile::kNamedPipe) << made.error().to_string();
      continue;
    }
    Result<bool> recovered = recover_interrupted_install(real_.services(), console_, game.path());
    ASSERT_FALSE(recovered.has_value());
    EXPECT_EQ(recovered.error().to_string(), c.expected);
    EXPECT_EQ(console_.out, "");
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(game.path() / kJournal)));
    std::filesystem::remove(game.path() / kJournal);
    EXPECT_EQ(picture(game.path(), true), before);
  }
}

// The named pipe in memory, on every target: Windows keeps its named pipes outside the file system.
TEST_F(RecoveryTest, JournalThatIsANamedPipeInMemoryIsRefusedAtOnce) {
  mem_.files.add_special_file(game_.path() / kJournal);
  Result<bool> recovered = recover();
  ASSERT_FALSE(recovered.has_value());
  EXPECT_EQ(recovered.error().to_string(), "not a regular file");
  EXPECT_EQ(console_.out, "");
  EXPECT_EQ(mem_.files.changes(), std::vector<std::string>());
}

TEST_F(RecoveryTest, JournalInArrayFormIsRestored) {
  game_.write(kJournal, "[1, \"" + std::string(kTestRunId) + "\", null, [[\"BepInEx/plugins/C.dll\", null, null]]]");
  Result<bool> recovered = recover();
  ASSERT_TRUE(recovered.has_value()) << recovered.error().to_string();
  EXPECT_FALSE(mem_.files.exists(game_.path() / "BepInEx/plugins/C.dll"));
  EXPECT_FALSE(mem_.files.exists(game_.path() / kStateFile));
  EXPECT_FALSE(mem_.files.exists(game_.path() / kJournal));
}

TEST_F(RecoveryTest, AddedFileIsDeletedButItsFolderStays) {
  journal_.records = {{"BepInEx/plugins/New/C.dll", std::nullopt, sha256_text("c")}};
  game_.write("BepInEx/plugins/New/C.dll", "c");
  ASSERT_EQ(restore_error(), "no error");
  EXPECT_FALSE(mem_.files.exists(game_.path() / "BepInEx/plugins/New/C.dll"));
  EXPECT_TRUE(mem_.files.is_folder(game_.path() / "BepInEx/plugins/New"));
}

// Every change of the recovery, in turn, fails or is the last thing the process does: a crash, or a power cut that
// takes back what no flush made durable, and the same cut after the system wrote out the tool folder on its own, so
// that the journal's removal may outlive the restore it follows. A cut also comes after the end. Whatever happens,
// the next start finishes the restore.
TEST_F(RecoveryTest, NoInterruptionLosesTheRestore) {
  // Besides the plugins folder, a file to delete in a folder of its own and one to put back in another.
  journal_.records.push_back({"BepInEx/plugins/New/D.dll", std::nullopt, sha256_text("d 2")});
  journal_.records.push_back({"BepInEx/config/E.cfg", sha256_text("e 1"), sha256_text("e 2")});
  game_.write("BepInEx/plugins/New/D.dll", "d 2");
  game_.write(kBackups / "BepInEx/config/E.cfg", "e 1");
  // And a file the player edited after the install: the edit must survive in the folder of kept files.
  journal_.records.push_back({"BepInEx/config/F.cfg", sha256_text("f 1"), sha256_text("f 2")});
  game_.write("BepInEx/config/F.cfg", "f edited");
  game_.write(kBackups / "BepInEx/config/F.cfg", "f 1");
  const std::filesystem::path kept = kBackups / kKeptFilesFolderName / "BepInEx/config/F.cfg";
  FolderPicture expected = restored();
  expected["BepInEx/config/E.cfg"] = "e 1";
  expected["BepInEx/config/F.cfg"] = "f 1";
  game_.write(kJournal, journal_to_json(journal_));
  std::size_t changes = 0;
  {
    TempFolder game;
    copy_to_disk(game_, game);
    FaultyFileSystem counting(*real_.files);
    Result<bool> recovered = recover_interrupted_install(real_.services(counting), console_, game.path());
    ASSERT_TRUE(recovered.has_value()) << recovered.error().to_string();
    changes = counting.changes();
  }
  ASSERT_GT(changes, 5u);

  for (const CrashPoint& point : crash_points(changes)) {
    SCOPED_TRACE(point.label());
    TempFolder game;
    copy_to_disk(game_, game);
    FaultyFileSystem faulty(*real_.files);
    arm(faulty, point);
    FakeConsole console;
    Result<bool> recovered = recover_interrupted_install(real_.services(faulty), console, game.path());
    EXPECT_EQ(recovered.has_value(), point.change > changes);
    Result<void> cut = cut_power_if_asked(faulty, point.mode, game.path());
    ASSERT_TRUE(cut.has_value()) << cut.error().to_string();

    Result<bool> next = recover_interrupted_install(real_.services(), console, game.path());
    ASSERT_TRUE(next.has_value()) << next.error().to_string();
    EXPECT_FALSE(std::filesystem::exists(game.path() / kJournal));
    // Nothing is left over: no copy the first attempt was writing beside a destination or a kept file.
    EXPECT_EQ(picture(game.path()), expected);
    EXPECT_EQ(game.read(kept), "f edited");
  }
}

}  // namespace
}  // namespace kvr
