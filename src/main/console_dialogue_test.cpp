/*
 * Tests the dialogue helpers against a FakeConsole fed with fixed input. prompt_line is checked
 * for its cleaning of answers, its error texts and the stop message. parse_choice's error texts
 * are pinned case by case. confirm_answer's accepted words are checked, and print_candidates'
 * numbering and escaping are checked too.
 */
#include "main/console_dialogue.h"

#include <gtest/gtest.h>

#include "platform/testing/fake_console.h"
#include "platform/text.h"

namespace kvr {
namespace {

TEST(PromptLine, WritesQuestionFlushesAndCleansTheAnswer) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"  C:\\Games\\Valheim \r\n", "C:\\Games\\Valheim"},
      {"\"C:\\Program Files\\Valheim\"\n", "C:\\Program Files\\Valheim"},
      {"\"/games/ends in space \"\n", "/games/ends in space "},
      {" \t\"\"\"x\"\" \n", "x"},
      {"\"\"\"\"\n", ""},
      {"\n", ""},
      {"\r\n", ""},
      {"no line end", "no line end"},
      {"\xC2\xA0\xE3\x80\x80oui\xE2\x80\xA8\n", "oui"},        // U+00A0, U+3000, U+2028
      {"\xE2\x80\x8Bzero width\n", "\xE2\x80\x8Bzero width"},  // U+200B is not White_Space
      {"first\nsecond\n", "first"},
  };
  for (const Case& c : cases) {
    FakeConsole console(c.input);
    Result<std::string> answer = prompt_line(console, "Question : ");
    ASSERT_TRUE(answer.has_value()) << c.input;
    EXPECT_EQ(*answer, c.expected) << c.input;
    // The question appears once, exactly as given, with no line end added.
    EXPECT_EQ(console.out, "Question : ");
    EXPECT_EQ(console.flushes, 1);
  }
}

TEST(PromptLine, ReportsClosedInputInvalidUtf8AndFlushFailure) {
  // Input with no characters counts as closed, unlike "\n", which gives an empty answer.
  FakeConsole empty("");
  EXPECT_EQ(prompt_line(empty, "Q ").error().to_string(),
            "Entree fermee ; utilisez --yes pour une installation automatisee");

  // A lone 0xE9 byte is not valid UTF-8.
  FakeConsole latin1("caf\xE9\n");
  EXPECT_EQ(prompt_line(latin1, "Q ").error().to_string(), "stream did not contain valid UTF-8");

  FakeConsole broken("answer\n");
  // With the flush failing, the answer is never read and the flush's error comes back as is.
  broken.fail_flush = true;
  EXPECT_EQ(prompt_line(broken, "Q ").error().to_string(), "Broken pipe (os error 32)");
}

TEST(PromptLine, StopWhileWaitingEndsWithThePlayersMessage) {
  FakeInterrupt interrupt;
  FakeConsole console("answer\n");
  console.stop_while_reading = &interrupt;
  // The player's stop message from interrupted_error replaces the raw stop error.
  EXPECT_EQ(prompt_line(console, "Q ").error().to_string(), "Arret demande : aucun fichier du jeu modifie");
}

TEST(ParseChoice, MapsNumbersToIndexesOrErrors) {
  struct Case {
    std::string answer;
    size_t count;
    std::string expected;  // the index, or the error text
  };
  // Leading zeros are accepted, so "00" is 0. 18446744073709551615 still parses but is out of the
  // list, while one more overflows the reader.
  const Case cases[] = {
      {"1", 2, "0"},
      {"+1", 2, "0"},
      {"01", 2, "0"},
      {"2", 2, "1"},
      {"0", 2, "Numero invalide"},
      {"00", 2, "Numero invalide"},
      {"3", 2, "Numero hors liste"},
      {"18446744073709551615", 2, "Numero hors liste"},
      {"-1", 2, "Numero invalide: invalid digit found in string"},
      {"1a", 2, "Numero invalide: invalid digit found in string"},
      {"+", 2, "Numero invalide: invalid digit found in string"},
      {"++1", 2, "Numero invalide: invalid digit found in string"},
      {" 1", 2, "Numero invalide: invalid digit found in string"},
      {"\xD9\xA1", 2, "Numero invalide: invalid digit found in string"},  // Arabic-Indic digit one
      {"", 2, "Numero invalide: cannot parse integer from empty string"},
      {"18446744073709551616", 2, "Numero invalide: number too large to fit in target type"},
      {"100000000000000000000", 2, "Numero invalide: number too large to fit in target type"},
  };
  for (const Case& c : cases) {
    Result<size_t> choice = parse_choice(c.answer, c.count);
    EXPECT_EQ(choice ? std::to_string(*choice) : choice.error().to_string(), c.expected) << c.answer;
  }
}

TEST(ConfirmAnswer, AcceptsOnlyTheFourWordsInAnyCaseAndEmpty) {
  for (const char* yes : {"", "o", "O", "oui", "OUI", "Oui", "y", "Y", "yes", "Yes", "YES"}) {
    EXPECT_TRUE(confirm_answer(yes)) << yes;
  }
  // Ö lowers to ö, not o; non-ASCII letters never fold into the accepted words.
  for (const char* no : {"non", "no", "n", "ouii", "yes please", "ou", "\xC3\x96", "0", "\xC4\xB0"}) {
    EXPECT_FALSE(confirm_answer(no)) << no;
  }
}

TEST(PrintCandidates, NumbersEachPathFromOne) {
  FakeConsole console;
  // Folder names come from Steam's files: an ESC or a C1 CSI must not reach the terminal, other text stays as is.
  const std::filesystem::path candidates[] = {path_from_utf8("/steam/a/Valheim"),
                                              path_from_utf8("/steam/\x1B[2Jb/Valheim"),
                                              path_from_utf8("/steam/\xC2\x9B"
                                                             "31mc/Vallh\xC3\xA9im")};
  print_candidates(console, candidates);
  EXPECT_EQ(console.out,
            "  1. /steam/a/Valheim\n"
            "  2. /steam/\\x1B[2Jb/Valheim\n"
            "  3. /steam/\\u009B31mc/Vallh\xC3\xA9im\n");
}

}  // namespace
}  // namespace kvr
