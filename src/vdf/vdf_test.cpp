/*
 * Tests for the VDF tokenizer and parser, run through GoogleTest. Token lists are rendered by
 * token_texts and trees by dump into one compact string, so each case is a single string or vector
 * comparison. A failed parse also becomes a string of the form "error: <message>", which makes
 * error cases just as simple. Further tests check the nesting bound at kMaxVdfDepth and parse real
 * library lists and app manifests read from the KVR_STEAM_TEST_DATA directory.
 */
#include "vdf/vdf.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kvr {
namespace {

// A compact, unambiguous picture of a tree: {"key":"text" "key":{...}}, members in the object's order.
std::string dump(const VdfObject& object) {
  std::string out = "{";
  for (const auto& [key, value] : object) {
    // The separator goes in only once something follows the opening brace: after {"a":"1"} the
    // next member is preceded by a space.
    if (out.size() > 1) out += ' ';
    out += '"' + key + "\":";
    // A value holds either text or an object; when text() is null the object is dereferenced, so a
    // value with neither would crash here.
    out += value.text() ? '"' + *value.text() + '"' : dump(*value.object());
  }
  return out + "}";
}

std::string dump(const Result<VdfObject>& parsed) {
  // Folding errors into the same string lets the tests compare success and failure alike; an
  // unexpected error then shows its message in the mismatch.
  return parsed ? dump(*parsed) : "error: " + parsed.error().to_string();
}

// Tokens written one per entry: braces as themselves, strings between angle brackets.
std::vector<std::string> token_texts(const std::vector<VdfToken>& tokens) {
  std::vector<std::string> out;
  for (const VdfToken& token : tokens) {
    switch (token.kind) {
      case VdfToken::Kind::kOpenBrace:
        out.push_back("{");
        break;
      case VdfToken::Kind::kCloseBrace:
        out.push_back("}");
        break;
      case VdfToken::Kind::kString:
        // Angle brackets make an empty string visible as "<>" and keep a quoted "{" apart from a
        // brace token.
        out.push_back("<" + token.text + ">");
        break;
    }
  }
  return out;
}

TEST(VdfTokenizer, SplitsTextIntoTokens) {
  struct Case {
    std::string text;
    std::vector<std::string> tokens;
  };
  const Case cases[] = {
      {"", {}},
      {" \t\r\n", {}},
      {"// only a comment", {}},
      {"/**/", {}},
      {"/* a\n * b */x", {"<x>"}},
      {"\"k\"{\"a\"\"b\"}", {"<k>", "{", "<a>", "<b>", "}"}},
      {"\"\"", {"<>"}},
      {"\"a\"b", {"<a>", "<b>"}},
      {"key value", {"<key>", "<value>"}},
      {"key{", {"<key>", "{"}},
      {"a}b", {"<a>", "}", "<b>"}},
      {"a\"b", {"<a\"b>"}},
      {"a//b", {"<a//b>"}},
      {"/x /", {"</x>", "</>"}},
      {"a // c\nb", {"<a>", "<b>"}},
      {"\"a\" // \"b\"", {"<a>"}},
      {"\"C:\\\\Steam\"", {"<C:\\Steam>"}},
      {"\"C:\\Steam\"", {"<C:\\Steam>"}},
      {"\"a\\qb\"", {"<a\\qb>"}},
      {"\"\\\"\\n\\r\\t\"", {"<\"\n\r\t>"}},
      {"\"line\nbreak\"", {"<line\nbreak>"}},
      // White space that is not skipped ends a bare token and starts the next one.
      {"a\vb c", {"<a>", "<\vb>", "<c>"}},
      {"a\f\fb", {"<a>", "<\f>", "<\fb>"}},
      {"a\xC2\xA0"
       "b",
       {"<a>",
        "<\xC2\xA0"
        "b>"}},
      {"x\xE3\x80\x80y", {"<x>", "<\xE3\x80\x80y>"}},
      {"\xEF\xBB\xBF\"k\" v", {"<\xEF\xBB\xBF\"k\">", "<v>"}},
      {"\xC3\xA9t\xC3\xA9 \"\xF0\x9F\x8C\xB2\"", {"<\xC3\xA9t\xC3\xA9>", "<\xF0\x9F\x8C\xB2>"}},
      {"a\xFF"
       "b c",
       {"<a\xFF"
        "b>",
        "<c>"}},
  };
  for (const Case& c : cases) {
    Result<std::vector<VdfToken>> tokens = tokenize_vdf(c.text);
    // An ASSERT inside the loop stops the test at the first case that fails to tokenize, because
    // the tokens cannot be dereferenced after that.
    ASSERT_TRUE(tokens.has_value()) << c.text << ": " << tokens.error().to_string();
    EXPECT_EQ(token_texts(*tokens), c.tokens) << c.text;
  }
}

TEST(VdfParser, BuildsTheTree) {
  struct Case {
    std::string text;
    std::string tree;
  };
  // Duplicate keys keep the last value, even when it switches between text and object. Keys differ
  // by case, and members come out in byte order.
  const Case cases[] = {
      {"", "{}"},
      {" // c\n/* d */\n", "{}"},
      {"\"a\" \"1\"\n\"a\" \"2\"", R"({"a":"2"})"},
      {"\"a\" \"1\" \"a\" {}", R"({"a":{}})"},
      {"\"a\" {\"x\" \"1\"} \"a\" \"t\"", R"({"a":"t"})"},
      {"\"Path\" \"1\" \"path\" \"2\"", R"({"Path":"1" "path":"2"})"},
      {"key value", R"({"key":"value"})"},
      {"key{a b}", R"({"key":{"a":"b"}})"},
      {"\"a\" \"1\" // note\n\"b\" \"2\"", R"({"a":"1" "b":"2"})"},
      {"\"x\" { \"y\" { \"z\" \"\" } }", R"({"x":{"y":{"z":""}}})"},
      // Byte order of keys: "10" before "2", upper case before lower case, é after z.
      {"2 b 10 a z c \xC3\xA9 d Z e", "{\"10\":\"a\" \"2\":\"b\" \"Z\":\"e\" \"z\":\"c\" \"\xC3\xA9\":\"d\"}"},
      {"\" k \" \" v \"", R"({" k ":" v "})"},
  };
  // A failed parse renders as "error: ...", so it can never match an expected tree.
  for (const Case& c : cases) EXPECT_EQ(dump(parse_vdf(c.text)), c.tree) << c.text;
}

TEST(VdfParser, RejectsBrokenText) {
  struct Case {
    std::string text;
    std::string message;
  };
  // For text broken in several ways, only the first error found is reported.
  const Case cases[] = {
      {"\"a\" /* open", "unterminated block comment"},
      {"/*/", "unterminated block comment"},
      // The first pass reports its error even where the braces before it are wrong too.
      {"} { /* open", "unterminated block comment"},
      {"\"a\\", "unterminated escape sequence"},
      {"\"a\" \"b", "unterminated quoted string"},
      {"} \"a\\\"", "unterminated quoted string"},
      {"\"a\" \"1\" }", "unexpected closing brace"},
      {"\"k\" { \"a\" \"1\"", "unterminated object"},
      {"\"k\" { \"j\" { }", "unterminated object"},
      {"{ \"a\" \"1\" }", "object key missing before opening brace"},
      {"\"k\" { { } }", "object key missing before opening brace"},
      {"\"k\"", "missing value for key 'k'"},
      {"\"k\" { \"a\" }", "missing value for key 'a'"},
      {"\"a\\\"b\\\\\"", "missing value for key 'a\"b\\'"},
      // A key is outside text: control characters are shown escaped, bytes that are not UTF-8 as U+FFFD.
      {"\"\x1B[2J\\n\"", "missing value for key '\\x1B[2J\\x0A'"},
      {"\"\xFF\"", "missing value for key '\xEF\xBF\xBD'"},
  };
  // Prepending "error: " to the expected message means a successful parse cannot pass these cases.
  for (const Case& c : cases) EXPECT_EQ(dump(parse_vdf(c.text)), "error: " + c.message) << c.text;
}

// Objects nested `levels` deep below the root, each holding the next under the key "k".
std::string nested(std::size_t levels) {
  // nested(2) yields "k{k{}}": the root holds k, which holds k, which is empty.
  std::string text;
  for (std::size_t i = 0; i < levels; ++i) text += "k{";
  return text + std::string(levels, '}');
}

TEST(VdfParser, BoundsTheNesting) {
  // Exactly kMaxVdfDepth levels must still parse, and the loop walks every level down to the empty
  // innermost object.
  Result<VdfObject> deepest = parse_vdf(nested(kMaxVdfDepth));
  ASSERT_TRUE(deepest.has_value()) << deepest.error().to_string();
  const VdfObject* object = &*deepest;
  for (std::size_t i = 0; i < kMaxVdfDepth; ++i) {
    ASSERT_EQ(object->size(), 1u);
    object = object->at("k").object();
    ASSERT_NE(object, nullptr);
  }
  EXPECT_TRUE(object->empty());

  EXPECT_EQ(dump(parse_vdf(nested(kMaxVdfDepth + 1))), "error: objects nested deeper than 64 levels");
  // Far deeper than any stack could take one frame per level.
  EXPECT_EQ(dump(parse_vdf(std::string(100'000, '{'))), "error: object key missing before opening brace");
  // Real nesting this deep must end with the depth error, not exhaust the stack.
  EXPECT_EQ(dump(parse_vdf(nested(100'000))), "error: objects nested deeper than 64 levels");
}

std::string read_steam_file(const char* name) {
  // Binary mode hands the parser the file's bytes unchanged, including the CR of CRLF line ends.
  std::ifstream in(std::filesystem::path(KVR_STEAM_TEST_DATA) / name, std::ios::binary);
  // EXPECT rather than ASSERT, since GoogleTest's fatal assertions need a void function. A file
  // that cannot be opened yields an empty string.
  EXPECT_TRUE(in) << name;
  // A default-constructed end iterator reads to the end of the stream.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The library paths of a library list, member by member in key order.
std::vector<std::string> library_paths(const VdfObject& root, const char* top) {
  std::vector<std::string> paths;
  for (const auto& [key, member] : *root.at(top).object()) {
    // A member whose value is text gets "?" instead of its object being dereferenced.
    const std::string* path = member.object() ? member.object()->at("path").text() : nullptr;
    // Entries come out as "key=path", which keeps the member's key beside its path.
    paths.push_back(key + "=" + (path ? *path : "?"));
  }
  return paths;
}

TEST(VdfParser, ReadsRealLibraryLists) {
  Result<VdfObject> windows = parse_vdf(read_steam_file("libraryfolders-new-windows.vdf"));
  ASSERT_TRUE(windows.has_value()) << windows.error().to_string();
  EXPECT_EQ(library_paths(*windows, "libraryfolders"),
            (std::vector<std::string>{"0=C:\\Program Files (x86)\\Steam", "1=D:\\SteamLibrary", "2=E:\\SteamLibrary",
                                      "3=F:\\SteamLibrary"}));
  // A chain into one library's apps checks a value three objects below the root.
  EXPECT_EQ(*windows->at("libraryfolders").object()->at("1").object()->at("apps").object()->at("9900").text(),
            "252575097");

  Result<VdfObject> linux = parse_vdf(read_steam_file("libraryfolders-new-linux-home-no-final-newline.vdf"));
  ASSERT_TRUE(linux.has_value()) << linux.error().to_string();
  EXPECT_EQ(library_paths(*linux, "libraryfolders"), (std::vector<std::string>{"1=/home/player/.steam/steam"}));

  Result<VdfObject> old = parse_vdf(read_steam_file("libraryfolders-old.vdf"));
  ASSERT_TRUE(old.has_value()) << old.error().to_string();
  // The old list format carries no library entries here, so the whole tree is compared at once.
  EXPECT_EQ(dump(*old),
            R"({"LibraryFolders":{"ContentStatsID":"-6246557861927849723" "TimeNextStatsReport":"1443229606"}})");
}

TEST(VdfParser, ReadsRealAppManifests) {
  struct Case {
    const char* file;
    const char* appid;
    const char* installdir;
  };
  const Case cases[] = {
      {"appmanifest-730-windows.acf", "730", "Counter-Strike Global Offensive"},
      {"appmanifest-1245620-linux.acf", "1245620", "ELDEN RING"},
  };
  for (const Case& c : cases) {
    Result<VdfObject> root = parse_vdf(read_steam_file(c.file));
    ASSERT_TRUE(root.has_value()) << c.file << ": " << root.error().to_string();
    // An app manifest must have a single top-level member, AppState.
    ASSERT_EQ(root->size(), 1u) << c.file;
    const VdfObject& app = *root->at("AppState").object();
    EXPECT_EQ(*app.at("appid").text(), c.appid) << c.file;
    EXPECT_EQ(*app.at("installdir").text(), c.installdir) << c.file;
  }
  Result<VdfObject> windows = parse_vdf(read_steam_file("appmanifest-730-windows.acf"));
  ASSERT_TRUE(windows.has_value());
  EXPECT_EQ(*windows->at("AppState").object()->at("LauncherPath").text(), "C:\\Program Files (x86)\\Steam\\steam.exe");
  Result<VdfObject> linux = parse_vdf(read_steam_file("appmanifest-1245620-linux.acf"));
  ASSERT_TRUE(linux.has_value());
  EXPECT_EQ(dump(*linux->at("AppState").object()->at("InstallScripts").object()),
            R"({"1245621":"Game\EasyAntiCheat\install_script.vdf"})");
}

}  // namespace
}  // namespace kvr
