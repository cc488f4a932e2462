#include "main/frame.h"

#include <gtest/gtest.h>

#include "platform/fake_console.h"
#include "platform/file_reader.h"
#include "platform/temp_folder.h"
#include "platform/text.h"

namespace kvr {
namespace {

constexpr char kBanner[] = "KVR Mod Manager 0.1.0\n\n";
constexpr char kPause[] = "\nAppuyez sur Entree pour fermer...";
constexpr char kAskFolder[] = "Valheim non trouve. Dossier contenant valheim.exe : ";

class FrameTest : public testing::Test {
 protected:
  void SetUp() override { folder_.write("Valheim/valheim.exe", "MZ"); }

  int run(std::vector<std::string> arguments, std::string input = {}) {
    console_ = FakeConsole(std::move(input));
    return run_frame(arguments, {console_, *files_, *reader_});
  }

  TempFolder folder_;
  const std::filesystem::path& dir_ = folder_.path();
  std::unique_ptr<FileSystem> files_ = make_file_system();
  std::unique_ptr<FileReader> reader_ = make_file_reader();
  FakeConsole console_;
};

TEST_F(FrameTest, RejectedCommandLinePrintsOnlyTheParserMessage) {
  EXPECT_EQ(run({"--check", "--check"}, "\n"), 2);
  EXPECT_EQ(console_.out, "");
  EXPECT_NE(console_.err.find("Usage: kvr-mod-manager"), std::string::npos);
  EXPECT_EQ(console_.err.find("ERREUR"), std::string::npos);
}

TEST_F(FrameTest, NoArgumentAsksForTheFolderAndPausesAfterTheError) {
  EXPECT_EQ(run({}, ""), 1);
  EXPECT_EQ(console_.out, std::string(kBanner) + kAskFolder + kPause);
  EXPECT_EQ(console_.err, "\nERREUR : Entree fermee ; utilisez --yes pour une installation automatisee\n");
}

TEST_F(FrameTest, UnattendedRunWithoutCandidateFailsWithoutAsking) {
  for (const char* flag : {"--check", "--yes"}) {
    EXPECT_EQ(run({flag}, "ignored\n"), 1);
    EXPECT_EQ(console_.out, kBanner) << flag;
    EXPECT_EQ(console_.err, "\nERREUR : Valheim non trouve. Indiquez --game-dir avec son dossier.\n") << flag;
  }
}

TEST_F(FrameTest, QuotedAnswerNamesTheFolderWhichIsPrintedCanonical) {
  const std::filesystem::path typed = dir_ / "Valheim" / ".." / "Valheim";
  const int code = run({}, "  \"" + display_path(typed) + "\"  \r\n\n");
  const std::string canonical = display_path(*files_->canonicalize(dir_ / "Valheim"));
  EXPECT_EQ(console_.out, std::string(kBanner) + kAskFolder + "Valheim : " + canonical + "\n" + kPause);
  // The modes are not available yet: the run ends with their error.
  EXPECT_EQ(code, 1);
}

TEST_F(FrameTest, UnwritableStandardOutputFailsTheRun) {
  constexpr char kOutputError[] = "\nERREUR : Ecriture sur la sortie standard impossible: Broken pipe (os error 32)\n";
  struct Case {
    std::vector<std::string> arguments;
    std::string out;
  };
  const std::string game = display_path(dir_ / "Valheim");
  const std::string canonical = display_path(*files_->canonicalize(dir_ / "Valheim"));
  const Case cases[] = {
      {{"--version"}, "kvr-mod-manager 0.1.0\n"},
      // Stopped before the mode: nothing is fetched or installed for a report that cannot be read.
      {{"--game-dir", game}, std::string(kBanner) + "Valheim : " + canonical + "\n"},
      {{"--check", "--game-dir", game}, std::string(kBanner) + "Valheim : " + canonical + "\n"},
  };
  for (const Case& c : cases) {
    console_ = FakeConsole();
    console_.fail_flush = true;
    EXPECT_EQ(run_frame(c.arguments, {console_, *files_, *reader_}), 1) << c.arguments.front();
    EXPECT_EQ(console_.out, c.out);
    EXPECT_EQ(console_.err, kOutputError);
  }
}

TEST_F(FrameTest, AnswerWithNulIsRefusedNotCutShort) {
  // Cut at the NUL, the answer would name the real game folder.
  const std::string answer = display_path(dir_ / "Valheim") + std::string("\0/elsewhere\n", 12);
  EXPECT_EQ(run({}, answer), 1);
  EXPECT_EQ(console_.out, std::string(kBanner) + kAskFolder + kPause);
  EXPECT_EQ(console_.err, "\nERREUR : Chemin invalide : caractere nul dans la reponse\n");
}

}  // namespace
}  // namespace kvr
