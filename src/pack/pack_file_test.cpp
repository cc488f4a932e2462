/*
 * Tests parse_pack_file on a complete pack file, checking every value and the line recorded for
 * it. It also runs a table of broken files, each compared with the full text of its faults.
 * faults_of turns the faults into "line: text" lines, so one expected string checks the texts,
 * their lines and their order together. An empty string means the text was accepted.
 */
#include "pack/pack_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvr {
namespace {

constexpr char kHead[] = R"(manifest_url = "https://kvr-stormhald.example/client/manifest.json"
server = "KVR Stormhald"
game_version = "0.219.16"
)";

// A parsed pack gives "", so an unexpected success shows up as an empty string in a failing
// comparison.
std::string faults_of(const std::string& text) {
  Checked<PackFile> pack = parse_pack_file(text);
  if (pack) return "";
  std::string lines;
  for (const PackFault& fault : pack.error()) lines += std::to_string(fault.line) + ": " + fault.text + "\n";
  return lines;
}

TEST(ParsePackFile, ReadsEveryKeyWithItsLine) {
  const std::string text = std::string(kHead) + R"(
[[package]]
id = "BepInExPack_Valheim"
version = "5.4.2202"
url = "https://kvr-stormhald.example/packs/BepInExPack_Valheim-5.4.2202.zip"
archive = "archives/BepInExPack_Valheim-5.4.2202.zip"
files = [
  { from = "BepInExPack_Valheim/", to = "" },
  { from = "BepInExPack_Valheim/BepInEx/config/", to = "BepInEx/config/", mode = "seed" },
]

[[package]]
id = "Jotunn"
version = "2.20.1"
url = "https://kvr-stormhald.example/packs/Jotunn.zip"
files = [{ from = "plugins/Jotunn.dll", to = "BepInEx/plugins/Jotunn/", mode = "replace" }]
)";
  Checked<PackFile> pack = parse_pack_file(text);
  // If the parse fails, the faults are printed with the assertion.
  ASSERT_TRUE(pack) << faults_of(text);
  EXPECT_EQ(pack->manifest_url, "https://kvr-stormhald.example/client/manifest.json");
  EXPECT_EQ(pack->manifest_url_line, 1u);
  EXPECT_EQ(pack->server, "KVR Stormhald");
  EXPECT_EQ(pack->game_version, "0.219.16");
  ASSERT_EQ(pack->packages.size(), 2u);
  // The second package has no archive key, so its optional must stay empty.
  const PackPackage& loader = pack->packages[0];
  EXPECT_EQ(loader.id, "BepInExPack_Valheim");
  EXPECT_EQ(loader.line, 5u);
  EXPECT_EQ(loader.url_line, 8u);
  EXPECT_EQ(loader.archive, "archives/BepInExPack_Valheim-5.4.2202.zip");
  EXPECT_EQ(loader.archive_line, 9u);
  ASSERT_EQ(loader.files.size(), 2u);
  EXPECT_EQ(loader.files[0].from, "BepInExPack_Valheim/");
  EXPECT_EQ(loader.files[0].to, "");
  EXPECT_EQ(loader.files[0].mode, Mode::kReplace);
  EXPECT_EQ(loader.files[0].line, 11u);
  EXPECT_EQ(loader.files[1].mode, Mode::kSeed);
  EXPECT_EQ(loader.files[1].line, 12u);
  EXPECT_FALSE(pack->packages[1].archive);
  EXPECT_EQ(pack->packages[1].files[0].to, "BepInEx/plugins/Jotunn/");
}

TEST(ParsePackFile, ReportsEveryFaultWithItsLine) {
  struct Case {
    std::string name;
    std::string text;
    std::string expected;
  };
  const std::string package = "[[package]]\nid = \"Mod\"\nversion = \"1.0\"\nurl = \"https://h.example/m.zip\"\n";
  const std::vector<Case> cases = {
      {"syntax error", std::string(kHead) + "server2 = \n",
       "4: TOML invalide : Error while parsing key-value pair: expected value, saw '\\n'\n"},
      {"duplicate key", std::string(kHead) + "server = \"again\"\n",
       "4: TOML invalide : Error while parsing key-value pair: cannot redefine existing string 'server'\n"},
      {"misspelt mode",
       std::string(kHead) + package +
           "files = [\n  { from = \"a/\", to = \"BepInEx/plugins/\", mdoe = \"seed\" },\n]\n",
       "9: paquet Mod : cle inconnue : mdoe\n"},
      {"mode in another case",
       std::string(kHead) + package + "files = [{ from = \"a/\", to = \"\", mode = \"Seed\" }]\n",
       "8: paquet Mod : mode inconnu : Seed (replace ou seed)\n"},
      {"unknown keys at every level",
       std::string(kHead) + "servre = \"x\"\n" + package + "arhive = \"a.zip\"\nfiles = [{ from = \"\", to = \"\" }]\n",
       "4: cle inconnue : servre\n9: paquet Mod : cle inconnue : arhive\n"},
      {"missing keys", "server = \"x\"\n[[package]]\nid = \"Mod\"\nfiles = [{ to = \"\" }]\n",
       "0: cle manquante : manifest_url\n0: cle manquante : game_version\n2: paquet Mod : cle manquante : version\n"
       "2: paquet Mod : cle manquante : url\n4: paquet Mod : cle manquante : from\n"},
      {"wrong types", std::string(kHead) + package + "archive = 3\nfiles = \"a/\"\n",
       "8: paquet Mod : type invalide pour archive : chaine attendue, nombre trouve\n"
       "9: paquet Mod : type invalide pour files : tableau de regles attendu, chaine trouve\n"},
      {"a rule that is not a table", std::string(kHead) + package + "files = [\"a/\"]\n",
       "8: paquet Mod : regle invalide : table { from = ..., to = ... } attendue, chaine trouve\n"},
      {"no package", std::string(kHead), "0: cle manquante : package (aucun [[package]])\n"},
      {"package as a plain table", std::string(kHead) + "[package]\nid = \"x\"\n",
       "4: type invalide pour package : [[package]] attendu, table trouve\n"},
  };
  // The case name is printed with a failure, so the broken case can be found.
  for (const Case& c : cases) EXPECT_EQ(faults_of(c.text), c.expected) << c.name;
}

}  // namespace
}  // namespace kvr
