#include "engine/transaction.h"
#include "engine/tool_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <utility>

#include "engine/engine_test_support.h"
#include "engine/journal.h"
#include "engine/recovery.h"
#include "platform/temporary_file.h"
#include "platform/testing/fake_console.h"
#include "platform/testing/faulty_file_system.h"
#include "platform/text.h"

namespace kvr {
namespace {

const std::filesystem::path kJournal = std::filesystem::path(kToolFolderName) / kJournalFileName;

// The install in memory; the real services serve the cases that must meet a real disk.
class TransactionTest : public testing::Test {
 protected:
  Result<std::optional<std::filesystem::path>> apply(FileSystem& files) {
    return apply_install(mem_.services(files), discarded_output(), scenario_.game.path(), scenario_.list,
                         scenario_.new_state);
  }
  Result<std::optional<std::filesystem::path>> apply() { return apply(mem_.files); }
  std::filesystem::path backups() const { return scenario_.game.path() / kBackupsFolderName / kTestRunId; }
  bool journal_left() const { return mem_.files.exists(scenario_.game.path() / kJournal); }

  MemoryServices mem_;
  MemoryInstallScenario scenario_{mem_.files};
  RealServices real_;
};

TEST_F(TransactionTest, InstallsBacksUpAndRecordsTheNewState) {
  const FolderPicture before = picture(scenario_.game);
  Result<std::optional<std::filesystem::path>> result = apply();
  ASSERT_TRUE(result.has_value()) << result.error().to_string();
  ASSERT_TRUE(result->has_value());
  EXPECT_EQ(**result, backups());

  FolderPicture expected = before;
  expected["winhttp.dll"] = "loader 2";
  expected["BepInEx/plugins/ModA.dll"] = "mod a 2";
  expected["BepInEx/plugins/ModB.dll"] = "mod b";
  expected["BepInEx/plugins/New/Deep/ModC.dll"] = "mod c";
  expected.erase("BepInEx/plugins/Old.dll");
  expected.erase("BepInEx/plugins/Sub/ModB.dll");
  expected[(std::filesystem::path(kToolFolderName) / kStateFileName).generic_string()] =
      state_to_json(scenario_.new_state);
  EXPECT_EQ(picture(scenario_.game), expected);

  // Exactly the files that were there before, each at its relative path.
  FolderPicture saved;
  for (const auto& [path, content] : picture(mem_.files, backups(), true)) saved[path] = content;
  EXPECT_EQ(saved, (FolderPicture{{"winhttp.dll", "loader 1"},
                                  {"BepInEx/plugins/ModA.dll", "mod a 1"},
                                  {"BepInEx/plugins/Old.dll", "old"},
                                  {"BepInEx/plugins/Sub/ModB.dll", "a copy of mod b"}}));
}

TEST_F(TransactionTest, EmptyListWritesOnlyTheState) {
  scenario_.list.clear();
  Result<std::optional<std::filesystem::path>> result = apply();
  ASSERT_TRUE(result.has_value()) << result.error().to_string();
  EXPECT_FALSE(result->has_value());
  EXPECT_FALSE(mem_.files.exists(scenario_.game.path() / kBackupsFolderName));
  EXPECT_FALSE(journal_left());
  EXPECT_EQ(scenario_.game.read(std::filesystem::path(kToolFolderName) / kStateFileName),
            state_to_json(scenario_.new_state));
}

TEST_F(TransactionTest, OnlyAbsentTargetsStillGiveAnEmptyBackupFolder) {
  scenario_.list = {StagedFile{"BepInEx/plugins/ModB.dll", scenario_.staging.path() / "BepInEx/plugins/ModB.dll",
                               sha256_text("mod b")}};
  scenario_.new_state.files = {{"BepInEx/plugins/ModB.dll", sha256_text("mod b")}};
  Result<std::optional<std::filesystem::path>> result = apply();
  ASSERT_TRUE(result.has_value()) << result.error().to_string();
  ASSERT_TRUE(result->has_value());
  EXPECT_TRUE(mem_.files.is_folder(**result));
  EXPECT_EQ(entry_names(mem_.files, **result), std::vector<std::string>());
}

// Refusals before anything in the game folder changes (the backup folder aside).
TEST_F(TransactionTest, RefusalsLeaveTheGameFolderAsItWas) {
  struct Case {
    std::string name;
    std::function<void(MemoryInstallScenario&)> arrange;
    std::function<std::string(const std::filesystem::path& game)> error;
  };
  const auto fixed = [](std::string text) { return [text](const std::filesystem::path&) { return text; }; };
  const std::vector<Case> cases = {
      // The stale files are looked at first: the file to install is the second of the two.
      {"targets equal ignoring case",
       [](MemoryInstallScenario& s) {
         s.list.push_back(StagedFile{"WINHTTP.DLL", std::nullopt, std::nullopt});
       },
       fixed("Operation dupliquee : winhttp.dll")},
      {"a target that is a folder",
       [](MemoryInstallScenario& s) { s.game.write("BepInEx/plugins/ModB.dll/inside", "x"); },
       [](const std::filesystem::path& game) {
         return "Fichier attendu : " + display_path((game / "BepInEx/plugins/ModB.dll").make_preferred());
       }},
      {"a journal already there", [](MemoryInstallScenario& s) { s.game.write(kJournal, "not even json"); },
       fixed("Une installation interrompue doit d'abord etre restauree")},
      {"an invalid new state", [](MemoryInstallScenario& s) { s.new_state.files["winhttp.dll"] = "abc"; },
       fixed("SHA256 invalide")},
      {"a target outside the game folder",
       [](MemoryInstallScenario& s) {
         s.list.push_back(StagedFile{"../escape.dll", std::nullopt, std::nullopt});
       },
       fixed("Chemin non relatif : ../escape.dll")},
      {"an unreadable state",
       [](MemoryInstallScenario& s) { s.game.write(std::filesystem::path(kToolFolderName) / kStateFileName, "[]"); },
       fixed("Etat local KVR illisible: invalid length 0, expected 3 elements")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryServices mem;
    MemoryInstallScenario scenario(mem.files);
    c.arrange(scenario);
    const FolderPicture before = picture(scenario.game);
    Result<std::optional<std::filesystem::path>> result =
        apply_install(mem.services(), discarded_output(), scenario.game.path(), scenario.list, scenario.new_state);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().to_string(), c.error(scenario.game.path()));
    // The journal, when there is one, is part of the picture: it is neither written nor removed.
    EXPECT_EQ(picture(scenario.game), before);
  }
}

TEST_F(TransactionTest, ListLongerThanAJournalMayHoldIsRefusedBeforeAnythingIsCreated) {
  scenario_.list.resize(kMaxJournalRecords + 1, StagedFile{"BepInEx/plugins/Gone.dll", std::nullopt, std::nullopt});
  const FolderPicture before = picture(scenario_.game, true);
  Result<std::optional<std::filesystem::path>> result = apply();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().to_string(), "Trop de fichiers pour une installation : 20001 (au plus 20000)");
  EXPECT_EQ(picture(scenario_.game, true), before);
  EXPECT_FALSE(mem_.files.exists(scenario_.game.path() / kBackupsFolderName));
  EXPECT_EQ(mem_.files.changes(), std::vector<std::string>());
}

TEST_F(TransactionTest, FailedCommitIsRolledBack) {
  struct Case {
    std::string name;
    FaultPoint point;
    std::size_t nth;
    std::string cause;
  };
  // Copies: four backups, then the copies into place; renames: the journal, the four copies, then the new state.
  const std::vector<Case> cases = {
      {"third copy into place", FaultPoint::kCopy, 7,
       "Installation de BepInEx/plugins/ModB.dll: No space left on device (os error 28)"},
      {"new state not written", FaultPoint::kRename, 6, "No space left on device (os error 28)"},
      {"stale file not deleted", FaultPoint::kRemoveFile, 1, "No space left on device (os error 28)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryServices mem;
    MemoryInstallScenario scenario(mem.files);
    const FolderPicture before = picture(scenario.game);
    FaultyFileSystem faulty(mem.files);
    faulty.fail(c.point, c.nth);
    Result<std::optional<std::filesystem::path>> result = apply_install(
        mem.services(faulty), discarded_output(), scenario.game.path(), scenario.list, scenario.new_state);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().to_string(), "Installation annulee, anciens fichiers restaures: " + c.cause);
    // Files the commit added are gone again; the folders it created stay.
    EXPECT_EQ(picture(scenario.game), before);
    EXPECT_FALSE(mem.files.exists(scenario.game.path() / kJournal));
  }
}

// A name that changes between two revisions, from file to folder or back, in memory.
class NameChangeTest : public testing::Test {
 protected:
  // `before` is on disk and listed stale; `after` is staged with `content`.
  void arrange(const std::string& before, const std::string& after) {
    game_.write(before, "rev 1");
    list_ = {StagedFile{after, staging_.write("0", "rev 2"), sha256_text("rev 2")},
             StagedFile{before, std::nullopt, std::nullopt}};
    state_.revision = "r2";
    state_.files[after] = sha256_text("rev 2");
  }
  Result<std::optional<std::filesystem::path>> apply(FileSystem& files) {
    return apply_install(mem_.services(files), console_, game_.path(), list_, state_);
  }

  MemoryServices mem_;
  MemoryFolder game_{mem_.files, MemoryFileSystem::root() / "game"};
  MemoryFolder staging_{mem_.files, MemoryFileSystem::root() / "staging"};
  std::vector<StagedFile> list_;
  State state_;
  FakeConsole console_;
};

// Each way round, the stale file (backed up) or the folder it emptied gives way; a commit that fails at its end
// puts the old name back, file or folder.
TEST_F(NameChangeTest, FileBecomesFolderAndFolderBecomesFile) {
  struct Case {
    std::string name;
    std::string before;
    std::string after;
  };
  const std::vector<Case> cases = {
      {"file to folder", "BepInEx/plugins/Foo", "BepInEx/plugins/Foo/Foo.dll"},
      {"folder to file", "BepInEx/plugins/Foo/Deep/Foo.dll", "BepInEx/plugins/Foo"},
  };
  for (const Case& c : cases) {
    for (const bool fail : {false, true}) {
      SCOPED_TRACE(c.name + (fail ? ", rolled back" : ""));
      mem_.files.erase(game_.path());
      mem_.files.add_folder(game_.path());
      arrange(c.before, c.after);
      const FolderPicture before = picture(game_);
      FaultyFileSystem faulty(mem_.files);
      if (fail) faulty.fail(FaultPoint::kRename, 3);  // the journal, the new file, then the new state
      Result<std::optional<std::filesystem::path>> result = apply(faulty);
      if (fail) {
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().to_string(),
                  "Installation annulee, anciens fichiers restaures: No space left on device (os error 28)");
        EXPECT_EQ(picture(game_), before);
        continue;
      }
      ASSERT_TRUE(result.has_value()) << result.error().to_string();
      const FolderPicture expected = {
          {c.after, "rev 2"},
          {(std::filesystem::path(kToolFolderName) / kStateFileName).generic_string(), state_to_json(state_)}};
      EXPECT_EQ(picture(game_), expected);
      EXPECT_EQ(game_.read(std::filesystem::path(kBackupsFolderName) / kTestRunId / c.before), "rev 1");
    }
  }
}

// What the player put in the way is never removed: the install is refused, naming the target, before any change.
TEST_F(NameChangeTest, PlayersFilesInTheWayAreRefused) {
  struct Case {
    std::string name;
    std::string before;
    std::string after;
    std::string players;
    std::function<std::string(const std::filesystem::path& game)> error;
  };
  const std::vector<Case> cases = {
      {"a file of the player's in the new folder", "BepInEx/plugins/Foo/Foo.dll", "BepInEx/plugins/Foo",
       "BepInEx/plugins/Foo/notes.txt",
       [](const std::filesystem::path& game) {
         return "Fichier attendu : " + display_path((game / "BepInEx/plugins/Foo").make_preferred());
       }},
      {"a file of the player's where a folder must be", "BepInEx/plugins/Other", "BepInEx/plugins/Foo/Foo.dll",
       "BepInEx/plugins/Foo",
       [](const std::filesystem::path& game) {
         return "Dossier attendu pour BepInEx/plugins/Foo/Foo.dll : " +
                display_path((game / "BepInEx/plugins/Foo").make_preferred());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mem_.files.erase(game_.path());
    mem_.files.add_folder(game_.path());
    arrange(c.before, c.after);
    game_.write(c.players, "the player's");
    const FolderPicture before = picture(game_);
    Result<std::optional<std::filesystem::path>> result = apply(mem_.files);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().to_string(), c.error(game_.path()));
    EXPECT_EQ(picture(game_), before);
  }
}

// The commit removes a stale file that it cannot describe for a moment: it is still there, so the commit fails and
// rolls back instead of reporting an install with the stale file in place.
TEST_F(TransactionTest, StaleFileThatCannotBeDescribedAtTheCommitFailsIt) {
  const FolderPicture before = picture(scenario_.game);
  FaultyFileSystem failing(mem_.files);
  // The backup phase's look passes; the commit's, the second, fails.
  failing.fail_query(
      Query::kAttributes,
      [looks = 0](const std::filesystem::path& path, LinkMode mode) mutable {
        return mode == LinkMode::kFollow && path.filename() == "Old.dll" && ++looks == 2;
      },
      Error(OsError{5, "Input/output error", false}));
  Result<std::optional<std::filesystem::path>> result = apply(failing);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().to_string(),
            "Installation annulee, anciens fichiers restaures: Input/output error (os error 5)");
  EXPECT_EQ(picture(scenario_.game), before);
}

// Writes into one file of the game when the new state is about to take its name, and fails that rename: as the
// game rewriting its config while the commit runs, just before the commit fails. Once only: the rollback then writes
// the old state.
class EditDuringCommitFileSystem final : public ForwardingFileSystem {
 public:
  EditDuringCommitFileSystem(MemoryFileSystem& inner, std::filesystem::path edited)
      : ForwardingFileSystem(inner), memory_(inner), edited_(std::move(edited)) {}
  Result<void> rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) override {
    if (to.filename() != kStateFileName || edited_.empty()) return inner_.rename_replacing(from, to);
    memory_.add_file(std::exchange(edited_, {}), "edited during the commit");
    return Error(OsError{28, "No space left on device", false});
  }

 private:
  MemoryFileSystem& memory_;
  std::filesystem::path edited_;  // empty once edited
};

// The rollback keeps a file edited during the commit, and tells the player where, as the restore at a start does.
TEST_F(TransactionTest, RollbackThatKeptAFileTellsWhere) {
  EditDuringCommitFileSystem editing(mem_.files, scenario_.game.path() / "BepInEx/plugins/ModA.dll");
  FakeConsole console;
  Result<std::optional<std::filesystem::path>> result =
      apply_install(mem_.services(editing), console, scenario_.game.path(), scenario_.list, scenario_.new_state);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().to_string(),
            "Installation annulee, anciens fichiers restaures: No space left on device (os error 28)");
  EXPECT_EQ(scenario_.game.read("BepInEx/plugins/ModA.dll"), "mod a 1");
  EXPECT_EQ(mem_.files.content(backups() / kKeptFilesFolderName / "BepInEx/plugins/ModA.dll"),
            "edited during the commit");
  EXPECT_EQ(console.out, "Fichiers modifies depuis l'installation conserves dans : " +
                             display_path(backups() / kKeptFilesFolderName) + "\n");
}

// A file whose attributes cannot be read is not a missing file: replacing it without a backup would lose it.
TEST_F(TransactionTest, TargetThatCannotBeDescribedStopsTheInstallBeforeAnyChange) {
  const FolderPicture before = picture(scenario_.game);
  FaultyFileSystem undescribed(mem_.files);
  fail_to_describe(undescribed, "winhttp.dll");
  Result<std::optional<std::filesystem::path>> result = apply(undescribed);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().to_string(), "Input/output error (os error 5)");
  // Only the backup folder has changed: the stale files, taken first, have their copies there.
  EXPECT_EQ(picture(scenario_.game), before);
  EXPECT_FALSE(mem_.files.exists(backups() / "winhttp.dll"));
  EXPECT_FALSE(journal_left());
}

TEST_F(TransactionTest, StagedFileChangedAfterStagingIsNeverInstalled) {
  const FolderPicture before = picture(scenario_.game);
  scenario_.staging.write("BepInEx/plugins/ModB.dll", "changed after staging");
  Result<std::optional<std::filesystem::path>> result = apply();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().to_string(),
            "Installation annulee, anciens fichiers restaures: Verification finale echouee : BepInEx/plugins/ModB.dll");
  // The copy that failed its check is gone too.
  EXPECT_EQ(picture(scenario_.game), before);
  EXPECT_FALSE(journal_left());
}

// A game file that is a hard link to a file elsewhere: the install and its rollback replace the name in the game
// folder, and the file elsewhere keeps its bytes and stays the same file.
template <typename World>
class TransactionHardLinkTest : public testing::Test {};
TYPED_TEST_SUITE(TransactionHardLinkTest, BothWorlds, WorldNames);

TYPED_TEST(TransactionHardLinkTest, HardLinkedGameFileIsReplacedNeverWrittenThrough) {
  const struct {
    const char* name;
    bool rolled_back;
    const char* in_place;
  } cases[] = {{"installed", false, "mod a 2"}, {"rolled back", true, "mod a 1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TypeParam world;
    auto scenario = install_scenario(world);
    const auto elsewhere = world.folder("elsewhere");
    const std::filesystem::path game_file = scenario.game.path() / "BepInEx/plugins/ModA.dll";
    const std::filesystem::path outside = elsewhere.write("ModA.dll", "mod a 1");
    // A second name for the outside file tells whether it is still the same file afterwards.
    if (!world.hard_link(outside, elsewhere.path() / "same-file.dll") || !world.hard_link(outside, game_file)) {
      GTEST_SKIP() << "this system cannot create hard links";
    }

    FaultyFileSystem faulty(world.files());
    if (c.rolled_back) faulty.fail(FaultPoint::kRename, 6);  // the new state.json, after every file is in place
    Result<std::optional<std::filesystem::path>> result = apply_install(
        world.services(faulty), discarded_output(), scenario.game.path(), scenario.list, scenario.new_state);
    EXPECT_EQ(result.has_value(), !c.rolled_back);
    EXPECT_EQ(scenario.game.read("BepInEx/plugins/ModA.dll"), c.in_place);
    EXPECT_EQ(elsewhere.read("ModA.dll"), "mod a 1");
    EXPECT_TRUE(world.same_file(outside, elsewhere.path() / "same-file.dll"));
    EXPECT_FALSE(world.same_file(outside, game_file));
  }
}

TEST_F(TransactionTest, FailedRollbackComposesBothErrorsAndKeepsTheJournal) {
  const FolderPicture before = picture(scenario_.game);
  FaultyFileSystem faulty(mem_.files);
  // The third copy into place fails; so does the restore's first copy, that of ModA.dll (records last to first).
  faulty.fail(FaultPoint::kCopy, 7);
  faulty.fail(FaultPoint::kCopy, 8);
  Result<std::optional<std::filesystem::path>> result = apply(faulty);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().to_string(),
            "Installation interrompue : Installation de BepInEx/plugins/ModB.dll: No space left on device (os error "
            "28). Restauration a reprendre : Restauration de " +
                display_path((scenario_.game.path() / "BepInEx/plugins/ModA.dll").make_preferred()) +
                ": No space left on device (os error 28). Sauvegarde : " + display_path(backups()));
  EXPECT_TRUE(journal_left());

  FakeConsole console;
  Result<bool> recovered = recover_interrupted_install(mem_.services(), console, scenario_.game.path());
  ASSERT_TRUE(recovered.has_value()) << recovered.error().to_string();
  EXPECT_TRUE(*recovered);
  EXPECT_EQ(console.out, "Restauration de l'installation interrompue...\n");
  EXPECT_EQ(picture(scenario_.game), before);
}

// The crash loops try every change on Linux and a sample under Wine: a sample that dropped the last change, or the
// run past the end, or that started each mode at the same change, would go unseen where every change is tried.
TEST(CrashLoopTest, SampleStartsEachModeElsewhereAndKeepsTheLastTwo) {
  struct Case {
    FaultMode mode;
    std::size_t changes;
    std::size_t stride;
    std::vector<std::size_t> tried;
  };
  const std::vector<Case> cases = {
      {FaultMode::kFail, 4, 1, {1, 2, 3, 4, 5}},
      {FaultMode::kPowerCutAfterToolFolderWritten, 4, 1, {1, 2, 3, 4, 5}},
      {FaultMode::kFail, 40, 16, {16, 32, 40, 41}},
      {FaultMode::kStop, 40, 16, {15, 31, 40, 41}},
      {FaultMode::kPowerCut, 40, 16, {14, 30, 40, 41}},
      {FaultMode::kPowerCutAfterToolFolderWritten, 40, 16, {13, 29, 40, 41}},
      {FaultMode::kFail, 32, 16, {16, 32, 33}},
      {FaultMode::kStop, 3, 16, {3, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(static_cast<int>(c.mode)) + ", " + std::to_string(c.changes) +
                 " changes, stride " + std::to_string(c.stride));
    EXPECT_EQ(changes_to_try(c.mode, c.changes, c.stride), c.tried);
  }
}

// Every change the transaction makes, in turn, fails, or is the last thing the process does: a crash, or a power cut
// that takes back what no flush made durable (file contents and folder entries), and the same cut after the system
// wrote out the tool folder on its own, so that the journal's fate and that of the game's files part ways. A cut also
// comes after the end. Whatever happens, the next start gives back the folder as it was (or as the install made it,
// once the journal is gone), and every file that was replaced or removed has its copy in the backup folder meanwhile.
TEST_F(TransactionTest, NoChangeCanCostAFile) {
  std::size_t changes = 0;
  FolderPicture before;
  FolderPicture after;
  {
    InstallScenario scenario;
    before = picture(scenario.game.path());
    FaultyFileSystem counting(*real_.files);
    Result<std::optional<std::filesystem::path>> result = apply_install(
        real_.services(counting), discarded_output(), scenario.game.path(), scenario.list, scenario.new_state);
    ASSERT_TRUE(result.has_value()) << result.error().to_string();
    changes = counting.changes();
    after = picture(scenario.game.path());
  }
  ASSERT_GT(changes, 20u);

  std::size_t lost = 0;
  const auto started = std::chrono::steady_clock::now();
  std::size_t runs = 0;
  for (const CrashPoint& point : crash_points(changes)) {
    const std::size_t n = point.change;
    ++runs;
    SCOPED_TRACE(point.label());
    InstallScenario scenario;
    FaultyFileSystem faulty(*real_.files);
    arm(faulty, point);
    Result<std::optional<std::filesystem::path>> result = apply_install(
        real_.services(faulty), discarded_output(), scenario.game.path(), scenario.list, scenario.new_state);
    Result<void> cut = cut_power_if_asked(faulty, point.mode, scenario.game.path());
    ASSERT_TRUE(cut.has_value()) << cut.error().to_string();
    const bool journal_left = std::filesystem::exists(scenario.game.path() / kJournal);
    const auto current = [&scenario, &point] { return picture_after(scenario.game.path(), point.mode); };
    if (n > changes) {
      ASSERT_TRUE(result.has_value()) << result.error().to_string();
      if (!is_power_cut(point.mode)) {
        EXPECT_EQ(current(), after);
        continue;
      }
    } else {
      ASSERT_FALSE(result.has_value()) << "a failed change went unnoticed";
      const std::string error = result.error().to_string();
      if (point.mode == FaultMode::kFail && error.starts_with("Installation annulee, anciens fichiers restaures: ")) {
        EXPECT_FALSE(journal_left);
        EXPECT_EQ(current(), before);
      }
      if (error.starts_with("Installation interrompue : ")) {
        EXPECT_TRUE(journal_left);
      }
    }

    // Meanwhile, nothing is lost: each earlier file is in place or in the backup folder.
    const FolderPicture now = picture(scenario.game.path(), true);
    for (const auto& [path, content] : before) {
      // The earlier state.json is in the journal, which the next start writes back (checked below).
      if (path.starts_with(std::string(kToolFolderName) + "/")) continue;
      const auto in_place = now.find(path);
      const auto saved = now.find(std::string(kBackupsFolderName) + "/" + std::string(kTestRunId) + "/" + path);
      const bool kept =
          (in_place != now.end() && in_place->second == content) || (saved != now.end() && saved->second == content);
      if (!kept) {
        ++lost;
        ADD_FAILURE() << "lost before the next start: " << path;
      }
    }

    // Before the next start the player edits one of the install's targets: the edit survives the restore.
    const std::string edited = scenario.list[n % scenario.list.size()].target;
    const std::string edit = "edited before the next start, run " + std::to_string(runs);
    if (journal_left) scenario.game.write(edited, edit);

    // The next start. A journal whose removal a cut took back rolls a finished install back, which loses nothing.
    RealServices next;
    FaultyFileSystem unfailing(*next.files);  // the real file system, without waiting for the disk
    unfailing.keep_flushes_in_memory();
    FakeConsole console;
    Result<bool> recovered = recover_interrupted_install(next.services(unfailing), console, scenario.game.path());
    ASSERT_TRUE(recovered.has_value()) << recovered.error().to_string();
    EXPECT_EQ(*recovered, journal_left);
    EXPECT_FALSE(std::filesystem::exists(scenario.game.path() / kJournal));
    // Nothing is left over: no copy the run was writing beside a destination or in the tool folder.
    EXPECT_EQ(picture(scenario.game.path()), n > changes && !journal_left ? after : before);
    if (journal_left) {
      const std::filesystem::path kept =
          std::filesystem::path(kBackupsFolderName) / kTestRunId / kKeptFilesFolderName / edited;
      const bool survived = scenario.game.read(edited) == edit || scenario.game.read(kept) == edit;
      if (!survived) {
        ++lost;
        ADD_FAILURE() << "edit lost by the restore: " << edited;
      }
      EXPECT_EQ(console.out,
                "Restauration de l'installation interrompue...\n"
                "Fichiers modifies depuis l'installation conserves dans : " +
                    display_path(scenario.game.path() / kBackupsFolderName / kTestRunId / kKeptFilesFolderName) + "\n");
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::cout << "crash loop: " << changes << " changes, " << runs << " runs over " << kFaultModes.size() << " modes, "
            << lost << " files lost, " << seconds << " s\n";
  EXPECT_EQ(lost, 0u);
}

// Each way round, every change of the install that changes a name from file to folder fails or is the last thing the
// process does, power cuts included: the next start gives back the old name, file or folder, and leaves no copy.
TEST_F(TransactionTest, NoInterruptionOfANameChangeLosesTheOldName) {
  const std::vector<std::pair<std::string, std::string>> changes_of_name = {
      {"BepInEx/plugins/Foo", "BepInEx/plugins/Foo/Foo.dll"},
      {"BepInEx/plugins/Foo/Deep/Foo.dll", "BepInEx/plugins/Foo"}};
  for (const auto& [before_name, after_name] : changes_of_name) {
    SCOPED_TRACE(before_name + " -> " + after_name);
    const auto arrange = [&](TempFolder& game, TempFolder& staging, std::vector<StagedFile>& list, State& state) {
      game.write(before_name, "rev 1");
      list = {StagedFile{after_name, staging.write("0", "rev 2"), sha256_text("rev 2")},
              StagedFile{before_name, std::nullopt, std::nullopt}};
      state = State{1, "r2", {{after_name, sha256_text("rev 2")}}};
    };
    std::size_t changes = 0;
    FolderPicture before;
    FolderPicture after;
    {
      TempFolder game;
      TempFolder staging;
      std::vector<StagedFile> list;
      State state;
      arrange(game, staging, list, state);
      before = picture(game.path());
      FaultyFileSystem counting(*real_.files);
      ASSERT_TRUE(apply_install(real_.services(counting), discarded_output(), game.path(), list, state).has_value());
      changes = counting.changes();
      after = picture(game.path());
    }
    for (const CrashPoint& point : crash_points(changes)) {
      SCOPED_TRACE(point.label());
      TempFolder game;
      TempFolder staging;
      std::vector<StagedFile> list;
      State state;
      arrange(game, staging, list, state);
      FaultyFileSystem faulty(*real_.files);
      arm(faulty, point);
      (void)apply_install(real_.services(faulty), discarded_output(), game.path(), list, state);
      Result<void> cut = cut_power_if_asked(faulty, point.mode, game.path());
      ASSERT_TRUE(cut.has_value()) << cut.error().to_string();
      const bool journal_left = std::filesystem::exists(game.path() / kJournal);
      FakeConsole console;
      Result<bool> recovered = recover_interrupted_install(real_.services(), console, game.path());
      ASSERT_TRUE(recovered.has_value()) << recovered.error().to_string();
      const FolderPicture now = picture(game.path());
      if (journal_left || point.change <= changes) {
        EXPECT_TRUE(now == before || (!journal_left && now == after)) << "neither before nor after";
      } else {
        EXPECT_EQ(now, after);
      }
    }
  }
}

TEST(RunIdTest, TimeAndProcessOrAClockBefore1970) {
  FixedRunClock clock(1'765'000'000'123'456'700, 4242);
  Result<std::string> id = make_run_id(clock);
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(*id, kTestRunId);
  FixedRunClock early(-100, 1);
  Result<std::string> refused = make_run_id(early);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(), "Horloge systeme avant 1970");
}

}  // namespace
}  // namespace kvr
