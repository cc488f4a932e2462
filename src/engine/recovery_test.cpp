#include "engine/recovery.h"

#include <gtest/gtest.h>

#include "common/ascii.h"
#include "engine/engine_test_support.h"
#include "platform/fake_console.h"
#include "platform/faulty_file_system.h"
#include "platform/forwarding_file_system.h"
#include "platform/odd_files.h"
#include "platform/text.h"

namespace kvr {
namespace {

const std::filesystem::path kJournal = std::filesystem::path(kToolFolderName) / kJournalFileName;
const std::filesystem::path kStateFile = std::filesystem::path(kToolFolderName) / kStateFileName;
const std::filesystem::path kBackups = std::filesystem::path(kBackupsFolderName) / kTestRunId;

// A game folder in the middle of an install: A.dll replaced, B.dll removed, C.dll added, state.json new.
class RecoveryTest : public testing::Test {
 protected:
  RecoveryTest() {
    old_state_ =
        State{1, "r1", {{"BepInEx/plugins/A.dll", sha256_text("a 1")}, {"BepInEx/plugins/B.dll", sha256_text("b 1")}}};
    journal_.run_id = std::string(kTestRunId);
    journal_.original_state = old_state_;
    journal_.records = {{"BepInEx/plugins/A.dll", sha256_text("a 1")},
                        {"BepInEx/plugins/C.dll", std::nullopt},
                        {"BepInEx/plugins/B.dll", sha256_text("b 1")}};
    game_.write(kBackups / "BepInEx/plugins/A.dll", "a 1");
    game_.write(kBackups / "BepInEx/plugins/B.dll", "b 1");
    game_.write("BepInEx/plugins/A.dll", "a 2");
    game_.write("BepInEx/plugins/C.dll", "c 2");
    game_.write(kStateFile, "{\"new\": true}");
  }

  FolderPicture restored() const {
    return {{"BepInEx/plugins/A.dll", "a 1"},
            {"BepInEx/plugins/B.dll", "b 1"},
            {kStateFile.generic_string(), state_to_json(old_state_)}};
  }
  Result<void> restore(FileSystem& files) {
    return restore_from_journal(real_.services(files), game_.path(), journal_);
  }
  Result<void> restore() { return restore(*real_.files); }
  std::string restore_error() {
    Result<void> result = restore();
    return result ? "no error" : result.error().to_string();
  }
  Result<bool> recover() { return recover_interrupted_install(real_.services(), console_, game_.path()); }

  TempFolder game_;
  RealServices real_;
  FakeConsole console_;
  State old_state_;
  Journal journal_;
};

TEST_F(RecoveryTest, RestoresFromTheLastRecordToTheFirstAndDeletesTheJournal) {
  game_.write(kJournal, journal_to_json(journal_));
  FaultyFileSystem counting(*real_.files);
  Result<bool> recovered = recover_interrupted_install(real_.services(counting), console_, game_.path());
  ASSERT_TRUE(recovered.has_value()) << recovered.error().to_string();
  EXPECT_TRUE(*recovered);
  EXPECT_EQ(console_.out, "Restauration de l'installation interrompue...\n");
  EXPECT_EQ(picture(game_.path()), restored());
  // The backups stay where the player can find them.
  EXPECT_EQ(game_.read(kBackups / "BepInEx/plugins/A.dll"), "a 1");
  EXPECT_EQ(counting.calls(FaultPoint::kCopy), 2u);

  // A second start finds nothing to do and says nothing.
  console_.out.clear();
  Result<bool> again = recover();
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(*again);
  EXPECT_EQ(console_.out, "");
}

TEST_F(RecoveryTest, RecordsAreHandledFromTheLastToTheFirst) {
  // The same target twice (a journal edited by hand): the last record is checked first, and its hash does not match
  // the backup, so the restore stops before the first record could copy anything.
  journal_.records = {{"BepInEx/plugins/A.dll", sha256_text("a 1")}, {"BepInEx/plugins/A.dll", sha256_text("a 0")}};
  ASSERT_EQ(restore_error(), "Sauvegarde alteree : " +
                                 display_path((game_.path() / kBackups / "BepInEx/plugins/A.dll").make_preferred()));
  // Nothing was copied: the last record, checked first, failed before any change.
  EXPECT_EQ(game_.read("BepInEx/plugins/A.dll"), "a 2");
}

TEST_F(RecoveryTest, RecordsAlreadyRestoredAreSkipped) {
  game_.write("BepInEx/plugins/A.dll", "a 1");
  game_.write("BepInEx/plugins/B.dll", "b 1");
  std::filesystem::remove(game_.path() / "BepInEx/plugins/C.dll");
  FaultyFileSystem counting(*real_.files);
  ASSERT_TRUE(restore(counting).has_value());
  EXPECT_EQ(counting.calls(FaultPoint::kCopy), 0u);
  EXPECT_EQ(counting.calls(FaultPoint::kRemoveFile), 0u);
  EXPECT_EQ(picture(game_.path()), restored());
}

TEST_F(RecoveryTest, NoOriginalStateRemovesTheStateFile) {
  journal_.original_state.reset();
  ASSERT_EQ(restore_error(), "no error");
  EXPECT_FALSE(std::filesystem::exists(game_.path() / kStateFile));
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
         j.records.resize(kMaxJournalRecords + 1, Record{"BepInEx/plugins/Gone.dll", std::nullopt});
       },
       "Journal de restauration invalide"},
      {"run id with a letter", [](Journal& j) { j.run_id = "1765000000123456700-a"; },
       "Identifiant de sauvegarde invalide"},
      {"invalid recorded state", [](Journal& j) { j.original_state->schema_version = 2; }, "Etat local invalide"},
  };
  const FolderPicture before = picture(game_.path(), true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Journal journal = journal_;
    c.alter(journal);
    Result<void> result = restore_from_journal(real_.services(), game_.path(), journal);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().to_string(), c.error);
    EXPECT_EQ(picture(game_.path(), true), before);
  }
}

// The real file system, except that nothing exists under BepInEx: 20,000 records cost no disk queries.
class EmptyModsFileSystem final : public ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;
  Result<FileAttributes> attributes(const std::filesystem::path& p, LinkMode m) override {
    if (p.generic_string().contains("/BepInEx")) return Error(OsError{2, "No such file or directory", true});
    return inner_.attributes(p, m);
  }
};

TEST_F(RecoveryTest, TwentyThousandRecordsAreAccepted) {
  journal_.records.assign(kMaxJournalRecords, Record{"BepInEx/plugins/Gone.dll", std::nullopt});
  EmptyModsFileSystem files(*real_.files);
  Result<void> result = restore(files);
  ASSERT_TRUE(result.has_value()) << result.error().to_string();
  EXPECT_EQ(game_.read(kStateFile), state_to_json(old_state_));
}

TEST_F(RecoveryTest, RecordFailuresStopTheRestoreWhereTheyHappen) {
  const std::string backup_a = display_path((game_.path() / kBackups / "BepInEx/plugins/A.dll").make_preferred());
  const std::string backup_b = display_path((game_.path() / kBackups / "BepInEx/plugins/B.dll").make_preferred());
  struct Case {
    std::string name;
    std::function<void(TempFolder&, Journal&)> arrange;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"altered backup",
       [](TempFolder& game, Journal& journal) {
         (void)game;
         (void)journal;
         game.write(kBackups / "BepInEx/plugins/A.dll", "edited by hand");
       },
       "Sauvegarde alteree : " + backup_a},
      // Checked even though B.dll is already restored: the backup is the player's only copy.
      {"missing backup",
       [](TempFolder& game, Journal& journal) {
         (void)game;
         (void)journal;

         game.write("BepInEx/plugins/B.dll", "b 1");
         std::filesystem::remove(game.path() / kBackups / "BepInEx/plugins/B.dll");
       },
       "Lecture de " + backup_b},
      {"upper-case hash",
       [](TempFolder& game, Journal& journal) {
         (void)game;
         (void)journal;
         journal.records[0].original_hash = ascii_upper(sha256_text("a 1"));
       },
       "Sauvegarde alteree : " + backup_a},
      {"short hash",
       [](TempFolder& game, Journal& journal) {
         (void)game;
         (void)journal;
         journal.records[0].original_hash = "abc";
       },
       "SHA256 invalide"},
      {"added file replaced by a folder",
       [](TempFolder& game, Journal& journal) {
         (void)game;
         (void)journal;

         std::filesystem::remove(game.path() / "BepInEx/plugins/C.dll");
         game.write("BepInEx/plugins/C.dll/inside", "x");
       },
       "La cible a ete remplacee par un dossier : " +
           display_path((game_.path() / "BepInEx/plugins/C.dll").make_preferred())},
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
    std::filesystem::remove_all(game_.path() / "BepInEx/plugins/C.dll");
    game_.write("BepInEx/plugins/C.dll", "c 2");
    std::filesystem::remove(game_.path() / "BepInEx/plugins/B.dll");
    game_.write("BepInEx/plugins/A.dll", "a 2");
  }
}

TEST_F(RecoveryTest, AltereredBackupLeavesLaterRecordsRestored) {
  game_.write(kBackups / "BepInEx/plugins/A.dll", "edited by hand");
  game_.write(kJournal, journal_to_json(journal_));
  Result<bool> recovered = recover();
  ASSERT_FALSE(recovered.has_value());
  // B.dll and C.dll, later in the list, were handled first; the journal stays for the next start.
  EXPECT_EQ(game_.read("BepInEx/plugins/B.dll"), "b 1");
  EXPECT_FALSE(std::filesystem::exists(game_.path() / "BepInEx/plugins/C.dll"));
  EXPECT_TRUE(std::filesystem::exists(game_.path() / kJournal));
  EXPECT_EQ(console_.out, "Restauration de l'installation interrompue...\n");
}

TEST_F(RecoveryTest, UnreadableJournalIsReportedBeforeAnyMessage) {
  const FolderPicture before = picture(game_.path(), true);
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
    FolderPicture now = picture(game_.path(), true);
    now.erase(kJournal.generic_string());
    EXPECT_EQ(now, before);
  }
}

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
  const FolderPicture before = picture(game_.path(), true);
  for (const Case& c : cases) {
    SCOPED_TRACE(odd_file_name(c.kind));
    std::filesystem::remove_all(game_.path() / kJournal);
    if (Result<void> made = make_odd_file(c.kind, game_.path() / kJournal, c.size); !made) {
      EXPECT_EQ(c.kind, OddFile::kNamedPipe) << made.error().to_string();
      continue;
    }
    Result<bool> recovered = recover();
    ASSERT_FALSE(recovered.has_value());
    EXPECT_EQ(recovered.error().to_string(), c.expected);
    EXPECT_EQ(console_.out, "");
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(game_.path() / kJournal)));
    std::filesystem::remove(game_.path() / kJournal);
    EXPECT_EQ(picture(game_.path(), true), before);
  }
}

TEST_F(RecoveryTest, JournalInArrayFormIsRestored) {
  game_.write(kJournal, "[1, \"" + std::string(kTestRunId) + "\", null, [[\"BepInEx/plugins/C.dll\", null]]]");
  Result<bool> recovered = recover();
  ASSERT_TRUE(recovered.has_value()) << recovered.error().to_string();
  EXPECT_FALSE(std::filesystem::exists(game_.path() / "BepInEx/plugins/C.dll"));
  EXPECT_FALSE(std::filesystem::exists(game_.path() / kStateFile));
  EXPECT_FALSE(std::filesystem::exists(game_.path() / kJournal));
}

TEST_F(RecoveryTest, AddedFileIsDeletedButItsFolderStays) {
  journal_.records = {{"BepInEx/plugins/New/C.dll", std::nullopt}};
  game_.write("BepInEx/plugins/New/C.dll", "c");
  ASSERT_EQ(restore_error(), "no error");
  EXPECT_FALSE(std::filesystem::exists(game_.path() / "BepInEx/plugins/New/C.dll"));
  EXPECT_TRUE(std::filesystem::is_directory(game_.path() / "BepInEx/plugins/New"));
}

}  // namespace
}  // namespace kvr
