/*
 * Tests valheim_running, which answers whether a Valheim process runs from a given game folder. A
 * FakeProcessList replays chosen processes and program files and records every id whose program
 * file was asked for, so the table test checks both the answer and how far the walk went. The
 * fixture builds a canonical temporary game folder whose name has letters beyond ASCII, next to a
 * second spelling of that name, a sibling "Other" and a "sub" subfolder. RunningProgramTest starts
 * real copies of a sleeper program as valheim.exe and waits until the system lists them.
 */
#include "process/running_game.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "platform/run_id_source.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"
#include "platform/text.h"
#include "process/testing/started_processes.h"

namespace kvr {
namespace {

using Kind = ProgramFile::Kind;

// A process list that holds the processes it is given, and counts the program files asked for.
class FakeProcessList final : public ProcessList {
 public:
  // One listed process, and the answer program_file gives for its id: a program file or an error.
  struct Entry {
    RunningProcess listed;
    Result<ProgramFile> program;
  };

  // `end` is what any_process returns once every entry was visited without a true answer or an
  // error; without it the walk answers false.
  explicit FakeProcessList(std::vector<Entry> entries, std::optional<Error> end = std::nullopt)
      : entries_(std::move(entries)), end_(std::move(end)) {}

  // Visits the entries in order and returns the first error or true answer at once, so later
  // entries are never visited; in "first true answer ends the walk", process 9 is never asked.
  Result<bool> any_process(const ProcessVisitor& visit) override {
    for (const Entry& entry : entries_) {
      Result<bool> answer = visit(entry.listed);
      if (!answer || *answer) return answer;
    }
    if (end_) return *end_;
    return false;
  }

  // Records every id, even one that is not listed, before answering; the first entry with that id
  // gives the answer.
  Result<ProgramFile> program_file(const RunningProcess& process) override {
    asked_.push_back(process.id);
    for (const Entry& entry : entries_) {
      if (entry.listed.id == process.id) return entry.program;
    }
    return Error("no such process");
  }

  const std::vector<std::uint32_t>& asked() const { return asked_; }

 private:
  std::vector<Entry> entries_;
  std::optional<Error> end_;
  std::vector<std::uint32_t> asked_;
};

// Errors and answers become one string, so a case can expect either.
std::string outcome(const Result<bool>& answer) {
  if (!answer) return answer.error().to_string();
  return *answer ? "running" : "not running";
}

// The second spelling of the game folder's name, created in SetUp; the "another letter case of the
// folder" case names the game through it.
constexpr char kLowerName[] = "valheim \xC3\xA9t\xC3\xA9";

class RunningGameTest : public testing::Test {
 protected:
  void SetUp() override {
    // The temporary folder is canonicalized first, so game_ and every path built on base() are in
    // the same form as the folders valheim_running compares.
    game_ = *files_->canonicalize(folder_.path());
    // Letters beyond ASCII, so that only full Unicode lower-casing makes both names of the folder one.
    const std::filesystem::path upper = path_from_utf8("Valheim \xC3\x89t\xC3\xA9");
    std::filesystem::create_directories(game_ / upper / "sub");
    std::filesystem::create_directories(game_ / "Other");
    // On Windows the same folder as `upper`.
    std::filesystem::create_directories(game_ / path_from_utf8(kLowerName));
    // From here game_ is the folder with letters beyond ASCII, and base() is the folder holding
    // it, "Other" and the second spelling.
    game_ = game_ / upper;
  }

  static ProgramFile known(const std::filesystem::path& path) { return {Kind::kKnown, path}; }
  std::filesystem::path base() const { return game_.parent_path(); }

  TempFolder folder_;
  std::unique_ptr<FileSystem> files_ = make_file_system();
  std::filesystem::path game_;
};

TEST_F(RunningGameTest, TellsWhereEachValheimProcessRunsFrom) {
  const Error refused(OsError{87, "The parameter is incorrect.", false});
  struct Case {
    std::string name;
    std::vector<FakeProcessList::Entry> processes;
    std::string expected;
    std::vector<std::uint32_t> asked;
  };
  // A known program file must lie directly in the game folder, whatever the letter case; an
  // unknown one, one with no containing folder, or one whose folder cannot be canonicalized counts
  // as running. kEnded is passed over and the walk goes on. A failing program_file ends the walk
  // with context, so process 9 is never asked. Names that only resemble valheim.exe, such as
  // "valheim.exe " with a trailing space, are not asked at all.
  const std::vector<Case> cases = {
      {"no process", {}, "not running", {}},
      {"from the game folder", {{{8, "valheim.exe", {}}, known(game_ / "valheim.exe")}}, "running", {8}},
      {"capital letters", {{{8, "VALHEIM.EXE", {}}, known(game_ / "VALHEIM.EXE")}}, "running", {8}},
      {"program file name only", {{{8, "wine64", "Valheim.exe"}, known(game_ / "valheim.exe")}}, "running", {8}},
      {"another letter case of the folder",
       {{{8, "valheim.exe", {}}, known(base() / path_from_utf8(kLowerName) / "valheim.exe")}},
       "running",
       {8}},
      {"from another folder", {{{8, "valheim.exe", {}}, known(base() / "Other" / "valheim.exe")}}, "not running", {8}},
      {"from a subfolder", {{{8, "valheim.exe", {}}, known(game_ / "sub" / "valheim.exe")}}, "not running", {8}},
      {"from the parent folder", {{{8, "valheim.exe", {}}, known(base() / "valheim.exe")}}, "not running", {8}},
      {"not candidates",
       {{{4, "valheim.exe.bak", {}}, known(game_ / "x")},
        {{5, "valheim", {}}, known(game_ / "x")},
        {{6, "xvalheim.exe", {}}, known(game_ / "x")},
        {{7, "valheim.exe ", {}}, known(game_ / "x")}},
       "not running",
       {}},
      {"program file unknown", {{{8, "valheim.exe", {}}, ProgramFile{Kind::kUnknown, {}}}}, "running", {8}},
      {"ended during the walk",
       {{{8, "valheim.exe", {}}, ProgramFile{Kind::kEnded, {}}},
        {{9, "valheim.exe", {}}, known(base() / "Other" / "valheim.exe")}},
       "not running",
       {8, 9}},
      {"no containing folder", {{{8, "valheim.exe", {}}, known("valheim.exe")}}, "running", {8}},
      {"folder that cannot be canonicalized",
       {{{8, "valheim.exe", {}}, known(base() / "gone" / "valheim.exe")}},
       "running",
       {8}},
      {"first true answer ends the walk",
       {{{8, "valheim.exe", {}}, known(game_ / "valheim.exe")}, {{9, "valheim.exe", {}}, refused}},
       "running",
       {8}},
      {"process that cannot be opened",
       {{{8, "valheim.exe", {}}, refused}, {{9, "valheim.exe", {}}, known(game_ / "valheim.exe")}},
       "querying Valheim process image path: The parameter is incorrect. (os error 87)",
       {8}},
  };
  for (const Case& c : cases) {
    // A fresh list for each case, so asked() holds only that case's queries.
    FakeProcessList processes(c.processes);
    EXPECT_EQ(outcome(valheim_running(processes, *files_, game_)), c.expected) << c.name;
    EXPECT_EQ(processes.asked(), c.asked) << c.name;
  }
}

TEST_F(RunningGameTest, PassesTheWalkErrorOnAndCanonicalizesTheGameFolderFirst) {
  // The walk's own error, context included, must come back unchanged.
  Error walk = Error(OsError{5, "Access is denied.", false}).context("reading next process snapshot entry");
  FakeProcessList failing({}, walk);
  EXPECT_EQ(outcome(valheim_running(failing, *files_, game_)),
            "reading next process snapshot entry: Access is denied. (os error 5)");

  const std::filesystem::path missing = base() / "absent";
  FakeProcessList none({});
  // No process is listed, so the failure can only come from canonicalizing the missing game
  // folder, and it must still report not-found.
  const Result<bool> answer = valheim_running(none, *files_, missing);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().messages(),
            std::vector<std::string>{"canonicalizing selected Valheim install at " + display_path(missing)});
  EXPECT_TRUE(answer.error().is_not_found());
}

// A real program named valheim.exe, started from a folder, as the system lists it.
class RunningProgramTest : public RunningGameTest {
 protected:
  // The sleeper program built beside this test binary.
  static std::filesystem::path sleeper() {
    std::unique_ptr<ProcessList> processes = make_process_list();
    const std::uint32_t id = make_run_id_source()->process_id();
    RunningProcess self;
    // `self` is overwritten on every visit, so after a true answer it holds this test's own
    // process.
    Result<bool> listed = processes->any_process([&](const RunningProcess& process) -> Result<bool> {
      self = process;
      return process.id == id;
    });
    // Any failure gives an empty path, which the existence check at the start of the test then
    // reports.
    if (!listed || !*listed) return {};
    Result<ProgramFile> program = processes->program_file(self);
    if (!program || program->kind != Kind::kKnown) return {};
    // The sleeper takes the test binary's extension, so it ends in ".exe" exactly where the test
    // binary does.
    return program->path.parent_path() / ("test_sleeper" + program->path.extension().string());
  }

  // Starts a copy of the sleeper as `folder`/`name`; waits until valheim_running sees it from that folder.
  std::unique_ptr<ChildProcess> start(const std::filesystem::path& folder, const std::string& name) {
    std::filesystem::create_directories(folder);
    // copy_file with default options fails when the target exists, so each folder and name can be
    // started only once per test.
    std::filesystem::copy_file(sleeper(), folder / name);
    Result<std::unique_ptr<ChildProcess>> child = start_child_process(folder / name, {});
    EXPECT_TRUE(child.has_value()) << child.error().to_string();
    if (!child) return nullptr;
    // Added so that processes_ lists the child.
    processes_.add((*child)->id());
    // Readiness, not speed: the program is listed under its name only once the system has loaded it.
    for (int i = 0; i < 600 && outcome(valheim_running(processes_, *files_, folder)) != "running"; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return std::move(*child);
  }

  StartedProcesses processes_;
};

TEST_F(RunningProgramTest, SeesValheimStartedFromTheGameFolderOnly) {
  ASSERT_TRUE(std::filesystem::exists(sleeper())) << display_path(sleeper());
  const std::filesystem::path elsewhere = base() / "Elsewhere";
  std::filesystem::create_directories(elsewhere);
  EXPECT_EQ(outcome(valheim_running(processes_, *files_, game_)), "not running");

  // A valheim.exe running from another folder must count for that folder only.
  std::unique_ptr<ChildProcess> other = start(elsewhere, "valheim.exe");
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(outcome(valheim_running(processes_, *files_, elsewhere)), "running");
  EXPECT_EQ(outcome(valheim_running(processes_, *files_, game_)), "not running");

  // Upper-case name in the game folder: it must count, since names are compared without regard to
  // case.
  std::unique_ptr<ChildProcess> game = start(game_, "VALHEIM.EXE");
  ASSERT_NE(game, nullptr);
  EXPECT_EQ(outcome(valheim_running(processes_, *files_, game_)), "running");
  // Once the child is released, the game folder must no longer count as running.
  game.reset();
  EXPECT_EQ(outcome(valheim_running(processes_, *files_, game_)), "not running");
}

}  // namespace
}  // namespace kvr
