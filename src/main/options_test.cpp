/*
 * Tests parse_args from outside: each test feeds whole command lines in and checks which
 * alternative of the returned variant comes back. parse_ok turns a rejection into a recorded
 * failure and hands back default Args, so one test can go on checking fields. Accepted lines are
 * checked field by field. Rejected lines must give exit code 2, standard error and the usage text.
 * Help and version must give exit code 0 and standard output. The expected default URL and version
 * text depend on the values the build configuration gives the server host and the version.
 */
#include "main/options.h"

#include <gtest/gtest.h>

#include "platform/text.h"

namespace kvr {
namespace {

using Arguments = std::vector<std::string>;

// Returns the parsed Args on success. On a rejection it records a non-fatal failure with the
// parser's text and returns a default-constructed Args, so the caller's later expectations report
// against defaults instead of std::get throwing.
Args parse_ok(const Arguments& arguments) {
  std::variant<Args, ParserExit> parsed = parse_args(arguments);
  if (const ParserExit* exit = std::get_if<ParserExit>(&parsed)) {
    ADD_FAILURE() << "rejected: " << exit->text;
    return {};
  }
  return std::get<Args>(parsed);
}

TEST(Options, NoArgumentGivesDefaults) {
  const Args args = parse_ok({});
  EXPECT_FALSE(args.game_dir);
  EXPECT_FALSE(args.check);
  EXPECT_FALSE(args.yes);
  EXPECT_EQ(args.manifest_url, "https://kvr-stormhald.example/client/manifest.json");
  EXPECT_FALSE(args.cache_dir);
  EXPECT_FALSE(args.allow_local_http);
}

TEST(Options, EveryOptionReachesItsField) {
  // Mixes separate values with one attached by '='; the backslashes in the cache path reach the
  // field as typed.
  const Args args = parse_ok({"--game-dir", "games/Valheim", "--check", "--yes", "--manifest-url",
                              "http://127.0.0.1:1/m", "--cache-dir=C:\\cache", "--allow-local-http"});
  EXPECT_EQ(args.game_dir, std::filesystem::path("games/Valheim"));
  EXPECT_TRUE(args.check);
  EXPECT_TRUE(args.yes);
  EXPECT_EQ(args.manifest_url, "http://127.0.0.1:1/m");
  EXPECT_EQ(args.cache_dir, std::filesystem::path("C:\\cache"));
  EXPECT_TRUE(args.allow_local_http);
}

TEST(Options, ValueAfterEqualsSignEqualsNextArgument) {
  EXPECT_EQ(parse_ok({"--manifest-url=https://a.example/m.json"}).manifest_url,
            parse_ok({"--manifest-url", "https://a.example/m.json"}).manifest_url);
  EXPECT_EQ(parse_ok({"--game-dir", "."}).game_dir, std::filesystem::path("."));
  // A value starting with '-' is accepted only when attached by '='; "--game-dir", "-odd" would be
  // refused by the shape check as a missing value.
  EXPECT_EQ(parse_ok({"--game-dir=-odd"}).game_dir, std::filesystem::path("-odd"));
}

// Each line is refused either by the shape check (values attached to flags, empty values, a value
// that looks like an option) or by CLI11 itself (unknown names, positionals, repeats, invalid
// UTF-8). Both paths go through rejection(), which supplies the exit code, the stream and the
// usage line.
TEST(Options, RejectsWithExitCodeTwoOnStandardError) {
  const Arguments rejected[] = {
      {"--unknown"},
      {"-y"},
      {"positional"},
      {"--check", "extra"},
      {"--", "positional"},
      {"--game-dir"},
      {"--game-dir", "--check"},
      {"--manifest-url", "-x"},
      {"--check=true"},
      {"--yes=1"},
      {"--allow-local-http=false"},
      {"--check", "--check"},
      {"--game-dir", "a", "--game-dir", "b"},
      {"--cache-dir=a", "--cache-dir=a"},
      {"--manifest-url", "https://a.example/\xff"},
      {"--Check"},
      {"--chec"},
      // An empty value is missing, attached or not; it never takes the next argument as the value.
      {"--cache-dir=", "--check", "--game-dir", "G"},
      {"--manifest-url=", "--check"},
      {"--game-dir=", "--yes"},
      {"--game-dir", "", "--check"},
      {"--cache-dir", ""},
      // Windows-style options are not options.
      {"/yes"},
      {"/game-dir:G"},
      {"/check", "--game-dir", "G"},
      // An unpaired UTF-16 surrogate from a Windows command line.
      {"--manifest-url=https://a.example/\xED\xA0\x80"},
  };
  for (const Arguments& arguments : rejected) {
    std::variant<Args, ParserExit> parsed = parse_args(arguments);
    const ParserExit* exit = std::get_if<ParserExit>(&parsed);
    // ASSERT ends the whole test at the first line that is accepted, so later rows are not run
    // after such a failure.
    ASSERT_NE(exit, nullptr) << testing::PrintToString(arguments);
    EXPECT_EQ(exit->exit_code, 2) << testing::PrintToString(arguments);
    EXPECT_TRUE(exit->to_stderr) << testing::PrintToString(arguments);
    EXPECT_NE(exit->text.find("Usage: kvr-mod-manager"), std::string::npos) << exit->text;
  }
}

// The expected text is exactly the shape check's message plus rejection()'s usage suffix, which
// shows the empty value is caught before CLI11 can report it in its own words. "--game-dir=" fails
// because the rest after the name is "=", and "--game-dir", "" fails because the next argument is
// empty.
TEST(Options, EmptyValueNamesTheOption) {
  for (const char* option : {"--game-dir", "--manifest-url", "--cache-dir"}) {
    const std::string attached = std::string(option) + "=";
    for (const Arguments& arguments : {Arguments{attached, "--check"}, Arguments{option, "", "--check"}}) {
      std::variant<Args, ParserExit> parsed = parse_args(arguments);
      ASSERT_TRUE(std::holds_alternative<ParserExit>(parsed)) << testing::PrintToString(arguments);
      EXPECT_EQ(std::get<ParserExit>(parsed).text,
                std::string(option) +
                    ": the value is empty\nUsage: kvr-mod-manager [OPTIONS]\nRun with --help for more information.\n");
    }
  }
}

// The expectation is path_from_argument of the same bytes rather than a literal path. The test
// therefore holds whatever conversion the platform makes, and checks only that parse_args hands
// the typed text to it unchanged.
TEST(Options, PathValuesKeepTheArgumentExactly) {
  // A lone surrogate typed on a Windows command line arrives in its three-byte form; the path must name that unit
  // again, not U+FFFD (on POSIX the bytes are the path).
  const std::string odd = "Valheim\xED\xA0\x80";
  // Covers both value forms: attached by '=' and given as the next argument.
  const Args args = parse_ok({"--game-dir=" + odd, "--cache-dir", odd + "cache"});
  EXPECT_EQ(args.game_dir, path_from_argument(odd));
  EXPECT_EQ(args.cache_dir, path_from_argument(odd + "cache"));
}

TEST(Options, HelpAndVersionGoToStandardOutputWithExitCodeZero) {
  struct Case {
    Arguments arguments;
    std::string expected_start;
  };
  // "-h" works as well as "--help" because CLI11 adds both names for help by default; the help
  // text begins with the app's description line.
  const Case cases[] = {
      {{"--help"}, "Installe et met a jour les mods de KVR Stormhald depuis le manifeste du serveur.\n"},
      {{"-h"}, "Installe et met a jour les mods de KVR Stormhald depuis le manifeste du serveur.\n"},
      {{"--version"}, "kvr-mod-manager 0.1.0\n"},
  };
  for (const Case& c : cases) {
    std::variant<Args, ParserExit> parsed = parse_args(c.arguments);
    const ParserExit* exit = std::get_if<ParserExit>(&parsed);
    ASSERT_NE(exit, nullptr);
    EXPECT_EQ(exit->exit_code, 0);
    EXPECT_FALSE(exit->to_stderr);
    EXPECT_TRUE(exit->text.starts_with(c.expected_start)) << exit->text;
  }
}

// Value names appear after their option because the parser sets each non-flag's type name from the
// table; --manifest-url has no help text, so only its name and value name are looked for.
TEST(Options, HelpListsEveryOptionWithItsValueName) {
  const std::string help = std::get<ParserExit>(parse_args({"--help"})).text;
  for (const char* expected :
       {"--game-dir GAME_DIR", "Dossier contenant valheim.exe (sinon detection Steam)", "--check",
        "Verifier uniquement, sans modifier le jeu", "--yes", "Installer sans demander confirmation",
        "--manifest-url MANIFEST_URL", "--cache-dir CACHE_DIR", "Dossier du cache de telechargement",
        "--allow-local-http", "Tests locaux uniquement : autoriser HTTP vers 127.0.0.1"}) {
    EXPECT_NE(help.find(expected), std::string::npos) << expected;
  }
}

}  // namespace
}  // namespace kvr
