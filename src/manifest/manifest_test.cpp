/*
 * Checks the manifest reader and both writers against the fixture's document and records. Accepted
 * variants of the document must parse to exactly valid_manifest(), and refused ones must fail with
 * the exact message. The writers are checked for member order, escaping, and reading back
 * unchanged. Variant documents are made by editing the fixture's text with replaced. outcome folds
 * each parse into one string, so a single EXPECT_EQ covers success, a different result and each
 * error text.
 */
#include "manifest/manifest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "manifest/manifest_test_fixture.h"
#include "manifest/manifest_validation.h"

namespace kvr {
namespace {

// `text` with the first occurrence of `from` replaced by `to`; a row whose `from` is not there fails the test, so a
// change of the base document cannot turn a row into a silent copy of it.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const std::size_t at = text.find(from);
  // The text comes back unchanged so the row still runs, but the failure has already been
  // recorded.
  if (at == std::string::npos) {
    ADD_FAILURE() << "not in the document: " << from;
    return text;
  }
  text.replace(at, from.size(), to);
  return text;
}

// Gives the error text on failure, otherwise "same" or "different" against valid_manifest(). An
// expected "same" therefore fails both for a refused document and for one that parsed to other
// values.
std::string outcome(const Result<Manifest>& manifest) {
  if (!manifest) return manifest.error().to_string();
  return *manifest == valid_manifest() ? "same" : "different";
}

TEST(ParseManifest, ReadsTheServerDocument) {
  const Result<Manifest> manifest = parse_manifest(valid_manifest_json());
  ASSERT_TRUE(manifest) << manifest.error().to_string();
  EXPECT_EQ(*manifest, valid_manifest());
  // The escaped backslashes of an entry arrive decoded; the entry is kept as written otherwise.
  EXPECT_EQ(manifest->packages[0].files[1].entry, "BepInExPack\\BepInEx\\core\\BepInEx.Preloader.dll");
  // Parsing checks only form, so this adds that the fixture's records also pass the content
  // checks.
  EXPECT_TRUE(validate_manifest(*manifest).has_value());
}

TEST(ParseManifest, AcceptsArrayFormsAndIgnoresUnknownMembers) {
  const std::string base = valid_manifest_json();
  // A member unknown to every record, holding nested values of every JSON kind; the reader must
  // skip it whatever it holds.
  const std::string comment = R"("comment": {"note": ["anything", 1.5, -2, null, true, {"deep": []}]}, )";
  // The whole manifest in mixed form. Records are given as arrays of their values in member order,
  // while one file and the second package stay objects. This shows both forms are accepted at
  // every level and may be mixed among siblings.
  const std::string array_form =
      R"([1, "0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789abcdef", "KVR Stormhald", "0.218.21", [)"
      R"(["BepInExPack", "5.4.2202", "https://cdn.example/bepinex.zip", ")" +
      digest_of('1') + R"(", 1048576, [)" + R"(["BepInExPack/winhttp.dll", "winhttp.dll", ")" + digest_of('2') +
      R"(", 26624, "replace"], )" +
      R"({"entry": "BepInExPack\\BepInEx\\core\\BepInEx.Preloader.dll", "target": "BepInEx/core/BepInEx.Preloader.dll",)"
      R"( "sha256": ")" +
      digest_of('3') + R"(", "size": 45056, "mode": "replace"}, )" +
      R"(["BepInExPack/BepInEx/config/BepInEx.cfg", "BepInEx/config/BepInEx.cfg", ")" + digest_of('4') +
      R"(", 0, "seed"]]], )" +
      R"({"id": "Mod-A", "version": "1.0.0", "url": "https://cdn.example/mod-a.zip", "sha256": ")" + digest_of('5') +
      R"(", "bytes": 2048, "files": [["plugins/ModA.dll", "BepInEx/plugins/ModA/ModA.dll", ")" + digest_of('6') +
      R"(", 4096, "replace"]]}]])";
  // Unknown members at the top, in a package and in a file. "Server" differs from "server" only by
  // case, so it is an unknown member and not a duplicate. White space around the document is also
  // allowed.
  const std::string documents[] = {
      replaced(base, "{\n  \"schema_version\"", "{" + comment + "\"schema_version\""),
      replaced(base, "\"id\": \"Mod-A\",", "\"id\": \"Mod-A\", " + comment),
      replaced(base, R"("size": 0, "mode": "seed"})", R"("size": 0, "mode": "seed", "//": "seed file"})"),
      replaced(base, "\"server\": \"KVR Stormhald\",", "\"Server\": \"other\", \"server\": \"KVR Stormhald\","),
      " \t\r\n" + base + " \t\r\n",
      array_form,
  };
  for (const std::string& document : documents) {
    EXPECT_EQ(outcome(parse_manifest(document)), "same") << document;
  }
}

TEST(ParseManifest, RefusesDocumentsThatBreakTheReadingRules) {
  const std::string base = valid_manifest_json();
  // Every refusal carries parse_manifest's context, so each expected text is this prefix followed
  // by the reader's own message.
  const std::string invalid = "Manifeste JSON invalide: ";
  // The reader names these choices for a wrong mode, whether the value is an unknown string or not
  // a string at all.
  const std::string mode_choice = R"(expected "replace" or "seed")";
  struct Case {
    std::string document;
    std::string expected;
  };
  // Integers must be unsigned and fit the field: -1, -0, 4294967296 (one above the u32 maximum
  // 4294967295) and 2^64 are refused, and so are 1.0 and 1e0 despite their integral value. Member
  // names and mode names match exactly, including case and trailing spaces. An array record needs
  // all five values. A byte-order mark, an escaped lone high surrogate, ill-formed UTF-8, text
  // after the document, nesting past the reader's limit and empty input each refuse the whole
  // document.
  const Case cases[] = {
      {replaced(base, "\"schema_version\": 1", "\"schema_version\": -1"),
       invalid + "invalid value: integer `-1`, expected u32"},
      {replaced(base, "\"schema_version\": 1", "\"schema_version\": 1.0"),
       invalid + "invalid type: floating point number, expected u32"},
      {replaced(base, "\"schema_version\": 1", "\"schema_version\": 1e0"),
       invalid + "invalid type: floating point number, expected u32"},
      {replaced(base, "\"schema_version\": 1", "\"schema_version\": \"1\""),
       invalid + "invalid type: string, expected u32"},
      {replaced(base, "\"schema_version\": 1", "\"schema_version\": null"),
       invalid + "invalid type: null, expected u32"},
      {replaced(base, "\"schema_version\": 1", "\"schema_version\": 4294967296"),
       invalid + "invalid value: integer `4294967296`, expected u32"},
      {replaced(base, "\"bytes\": 2048", "\"bytes\": 18446744073709551616"),
       invalid + "invalid value: integer out of range, expected u64"},
      {replaced(base, "\"size\": 4096", "\"size\": -0"), invalid + "invalid value: integer `-0`, expected u64"},
      {replaced(base, "\"server\": \"KVR Stormhald\",", "\"server\": \"KVR Stormhald\", \"server\": \"KVR\","),
       invalid + "duplicate field `server`"},
      {replaced(base, "\"id\": \"Mod-A\",", "\"id\": \"Mod-A\", \"id\": \"Mod-A\","), invalid + "duplicate field `id`"},
      {replaced(base, R"(, "mode": "seed")", ""), invalid + "missing field `mode`"},
      {replaced(base, "\"packages\"", "\"Packages\""), invalid + "missing field `packages`"},
      {replaced(base, "\"mode\": \"replace\"", "\"mode\": \"Replace\""),
       invalid + R"(unknown variant "Replace", )" + mode_choice},
      {replaced(base, "\"mode\": \"seed\"", "\"mode\": \"seed \""),
       invalid + R"(unknown variant "seed ", )" + mode_choice},
      {replaced(base, "\"mode\": \"seed\"", "\"mode\": 1"), invalid + "invalid type: integer, " + mode_choice},
      {replaced(base, "\"id\": \"Mod-A\"", "\"id\": null"), invalid + "invalid type: null, expected a string"},
      {replaced(base, "\"game_version\": \"0.218.21\"", "\"game_version\": 218"),
       invalid + "invalid type: integer, expected a string"},
      {replaced(base,
                R"({"entry": "plugins/ModA.dll", "target": "BepInEx/plugins/ModA/ModA.dll", "sha256": ")" +
                    digest_of('6') + R"(", "size": 4096, "mode": "replace"})",
                R"(["plugins/ModA.dll", "BepInEx/plugins/ModA/ModA.dll", ")" + digest_of('6') + R"(", 4096])"),
       invalid + "invalid length 4, expected 5 elements"},
      {replaced(base, "\"bytes\": 2048,\n      \"files\": [", "\"bytes\": 2048,\n      \"files\": {}, \"old\": ["),
       invalid + "invalid type: object, expected an array"},
      {"\"manifest\"", invalid + "invalid type: string, expected Manifest"},
      {"[1, \"r\", \"s\", \"g\", [], 6]", invalid + "invalid length 6, expected 5 elements"},
      {"\xEF\xBB\xBF" + base, invalid + "byte-order mark at line 1 column 1"},
      {replaced(base, "KVR Stormhald", "KVR \\ud800"),
       invalid + "syntax error while parsing value - invalid string: surrogate U+D800..U+DBFF must be followed by "
                 "U+DC00..U+DFFF at line 4 column 24"},
      {replaced(base, "KVR Stormhald", "KVR \xC3("),
       invalid + "syntax error while parsing value - invalid string: ill-formed UTF-8 byte at line 4 column 19"},
      {base + "{}", invalid + "trailing characters at line 32 column 1"},
      {base + "x", invalid + "trailing characters at line 32 column 1"},
      {std::string(std::size_t{4} << 20, '['), invalid + "recursion limit exceeded"},
      {replaced(base, "\"revision\"", "\"x\": " + std::string(std::size_t{1} << 20, '[') + ", \"revision\""),
       invalid + "recursion limit exceeded"},
      {"", invalid +
               "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at line 1 "
               "column 1"},
  };
  for (const Case& c : cases) {
    const Result<Manifest> manifest = parse_manifest(c.document);
    // substr(0, 300) keeps the failure output readable for the rows whose document is megabytes of
    // '['.
    EXPECT_EQ(outcome(manifest), c.expected) << c.document.substr(0, 300);
  }
}

// The second file's size is the largest u64, 18446744073709551615, written out in full with no
// loss.
TEST(SerializePackages, WritesCompactJsonInFixedMemberOrder) {
  const std::string d1 = digest_of('1');
  const std::string d2 = digest_of('2');
  Package package{"Mod-A", "1.0", "https://cdn.example/a.zip", d1, 2048, {}};
  package.files = {{"a/A.dll", "BepInEx/plugins/A.dll", d2, 0, Mode::kReplace},
                   {"a/A.cfg", "BepInEx/config/A.cfg", d2, 18446744073709551615u, Mode::kSeed}};
  // The expected text spells out the fixed member order and the absence of any white space.
  EXPECT_EQ(serialize_packages({package}),
            R"([{"id":"Mod-A","version":"1.0","url":"https://cdn.example/a.zip","sha256":")" + d1 +
                R"(","bytes":2048,"files":[{"entry":"a/A.dll","target":"BepInEx/plugins/A.dll","sha256":")" + d2 +
                R"(","size":0,"mode":"replace"},{"entry":"a/A.cfg","target":"BepInEx/config/A.cfg","sha256":")" + d2 +
                R"(","size":18446744073709551615,"mode":"seed"}]}])");
  EXPECT_EQ(serialize_packages({}), "[]");
  // A default Package still writes every member: empty texts, zero and an empty files array.
  EXPECT_EQ(serialize_packages({Package{}}), R"([{"id":"","version":"","url":"","sha256":"","bytes":0,"files":[]}])");
}

TEST(SerializePackages, EscapesTextsAsStored) {
  Package package = valid_manifest().packages[1];
  package.version = "1.0 \"beta\"\t\\ caf\xC3\xA9";
  const std::string text = serialize_packages({package});
  EXPECT_NE(text.find(R"("version":"1.0 \"beta\"\t\\ caf)"
                      "\xC3\xA9\""),
            std::string::npos)
      << text;
}

// Wraps the compact list in a hand-written document and reads it back. Equal packages and equal
// serialized text show that the writer's escapes, a newline, multi-byte UTF-8 and the largest u64
// all survive the reader.
TEST(SerializePackages, RoundTripsThroughTheManifestReader) {
  Manifest original = valid_manifest();
  original.packages[1].version = "1.0 \"beta\"\n\\ caf\xC3\xA9 \xF0\x9F\x98\x80";
  original.packages[1].files[0].size = 18446744073709551615u;
  const std::string document = R"({"schema_version":1,"revision":"r","server":"s","game_version":"g","packages":)" +
                               serialize_packages(original.packages) + "}";
  const Result<Manifest> read = parse_manifest(document);
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(read->packages, original.packages);
  EXPECT_EQ(serialize_packages(read->packages), serialize_packages(original.packages));
}

// Texts are compared as stored. An upper-case and a lower-case digest therefore give different
// texts, even though validation accepts either case. A changed mode or a swapped package order
// also changes the text.
TEST(SerializePackages, TellsPacksApartByAnyByte) {
  const std::vector<Package> packages = valid_manifest().packages;
  std::vector<Package> upper_digest = packages;
  upper_digest[1].sha256 = std::string(64, 'A');
  std::vector<Package> lower_digest = packages;
  lower_digest[1].sha256 = std::string(64, 'a');
  std::vector<Package> seed = packages;
  seed[1].files[0].mode = Mode::kSeed;
  std::vector<Package> reordered = {packages[1], packages[0]};

  const std::string base = serialize_packages(packages);
  // A fresh copy of the same records gives the same text, so the output holds nothing beyond the
  // records.
  EXPECT_EQ(serialize_packages(valid_manifest().packages), base);
  EXPECT_NE(serialize_packages(upper_digest), serialize_packages(lower_digest));
  EXPECT_NE(serialize_packages(seed), base);
  EXPECT_NE(serialize_packages(reordered), base);
}

// Checks the two-space indentation at two depths, the start of the document, and the final closing
// brace with no line break after it.
TEST(SerializeManifest, WritesAnIndentedDocumentThatReadsBackUnchanged) {
  const Manifest original = valid_manifest();
  const std::string text = serialize_manifest(original);
  EXPECT_TRUE(text.starts_with("{\n  \"schema_version\": 1,\n  \"revision\": \"0123456789abcdef")) << text;
  EXPECT_NE(text.find("\n      \"files\": [\n        {\n          \"entry\": \"BepInExPack/winhttp.dll\",\n"),
            std::string::npos)
      << text;
  EXPECT_TRUE(text.ends_with("}\n  ]\n}")) << text;
  const Result<Manifest> read = parse_manifest(text);
  ASSERT_TRUE(read) << read.error().to_string();
  // Reading the indented text back must give records equal to the originals in every member.
  EXPECT_EQ(*read, original);
}

}  // namespace
}  // namespace kvr
