/*
 * Tests validate_manifest and find_manifest_faults on small edits of the fixture manifest. Each
 * table row copies valid_manifest(), applies one change and compares the first error's full text,
 * or "" for a pass. The helpers add plugin files and packages whose ids and targets pass every
 * check, so rows can reach the package, file and byte limits without tripping an unrelated fault.
 * Later tables pin the check order, then every fault with its package and file index.
 */
#include "manifest/manifest_validation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "manifest/manifest_test_fixture.h"

namespace kvr {
namespace {

// Used to write the limits the rows probe: 1 GiB per archive, 2 GiB per file and 8 GiB in all.
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

// One table row: `change` edits a fresh copy of the fixture, and `expected` is compared with
// outcome().
struct Case {
  std::string name;
  std::function<void(Manifest&)> change;
  std::string expected;  // the full error text, or "" when the manifest passes
};

// Empty string on success, otherwise the error's to_string(), so a row must give the whole
// message, quoted text included.
std::string outcome(const Manifest& manifest) {
  const Result<void> valid = validate_manifest(manifest);
  return valid ? "" : valid.error().to_string();
}

// Every row starts from its own valid_manifest(), so one row's edits never reach the next; the row
// name is streamed so a failure says which row broke.
void expect_outcomes(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    Manifest manifest = valid_manifest();
    c.change(manifest);
    EXPECT_EQ(outcome(manifest), c.expected) << c.name;
  }
}

// Targets lie under BepInEx/plugins and the digest is 64 hex characters, so the file passes its
// own checks; callers must pass distinct names, or the targets count as duplicates. The default
// size of 1 byte keeps totals small.
FileSpec plugin_file(const std::string& name, std::uint64_t size = 1) {
  return FileSpec{"plugins/" + name, "BepInEx/plugins/" + name, digest_of('7'), size, Mode::kReplace};
}

// Version "1.0" is display text and 1024 bytes lies between 1 and kMaxArchiveBytes, so the package
// passes; `id` must use only letters, digits, '-', '.' or '_'.
Package plugin_package(const std::string& id, std::vector<FileSpec> files) {
  return Package{id, "1.0", "https://cdn.example/" + id + ".zip", digest_of('8'), 1024, std::move(files)};
}

// Adds packages of one file each until the manifest holds `count` packages.
void grow_packages(Manifest& manifest, std::size_t count) {
  // Each new id is "Pack-" plus the current package count. For example, growing the two-package
  // fixture to 128 adds Pack-2 through Pack-127, which lower-case to ids unused by the fixture.
  while (manifest.packages.size() < count) {
    const std::string n = std::to_string(manifest.packages.size());
    manifest.packages.push_back(plugin_package("Pack-" + n, {plugin_file("p" + n + ".dll")}));
  }
}

// Adds files to the last package until the manifest holds `count` files in all.
void grow_files(Manifest& manifest, std::size_t count) {
  // Counts the files already listed; the fixture has 4.
  std::size_t total = 0;
  for (const Package& package : manifest.packages) total += package.files.size();
  // New files go to the last package and are named from the running total, so grow_files(m, 5001)
  // on the fixture adds f4 to f5000, 4997 files.
  for (; total < count; ++total) manifest.packages.back().files.push_back(plugin_file("f" + std::to_string(total)));
}

// Sets every file size to 0, then adds plugin files of 2 GiB and one of `rest` bytes.
void set_total_size(Manifest& manifest, std::size_t two_gib_files, std::uint64_t rest) {
  // Zeroing the fixture's sizes leaves only the added files in the total.
  for (Package& package : manifest.packages) {
    for (FileSpec& file : package.files) file.size = 0;
  }
  std::vector<FileSpec>& files = manifest.packages.back().files;
  // Each 2 GiB file is exactly kMaxFileBytes, which the file check allows because it rejects only
  // sizes above it. Four of them make exactly 8 GiB, still allowed; a `rest` of 1 makes 8 GiB + 1,
  // which fails.
  for (std::size_t i = 0; i < two_gib_files; ++i) files.push_back(plugin_file("big" + std::to_string(i), 2 * kGiB));
  // rest.dll is added even when `rest` is 0, so it is always the last file of the last package.
  files.push_back(plugin_file("rest.dll", rest));
}

// Index 1 is Mod-A in the fixture's package order; rows that add packages still reach it here.
Package& mod_a(Manifest& manifest) { return manifest.packages[1]; }
// Mod-A's only file, whose target is BepInEx/plugins/ModA/ModA.dll.
FileSpec& mod_a_file(Manifest& manifest) { return manifest.packages[1].files[0]; }

// Baseline: without it, every row below could pass or fail for reasons other than its own change.
TEST(ValidateManifest, AcceptsTheBaseManifest) { EXPECT_EQ(outcome(valid_manifest()), ""); }

TEST(ValidateManifest, ChecksTheHeaderMembers) {
  // The schema row with 4294967295 shows the full number quoted in the message; the single space
  // passes because only empty text and control characters are refused.
  expect_outcomes({
      {"schema 2", [](Manifest& m) { m.schema_version = 2; }, "Version de manifeste non prise en charge : 2"},
      {"schema 0", [](Manifest& m) { m.schema_version = 0; }, "Version de manifeste non prise en charge : 0"},
      {"schema max", [](Manifest& m) { m.schema_version = 4294967295u; },
       "Version de manifeste non prise en charge : 4294967295"},
      {"revision upper case", [](Manifest& m) { m.revision = std::string(64, 'F'); }, ""},
      {"revision 63", [](Manifest& m) { m.revision.pop_back(); }, "SHA256 invalide"},
      {"revision 65", [](Manifest& m) { m.revision += 'a'; }, "SHA256 invalide"},
      {"revision g", [](Manifest& m) { m.revision[10] = 'g'; }, "SHA256 invalide"},
      {"revision empty", [](Manifest& m) { m.revision.clear(); }, "SHA256 invalide"},
      {"revision of 64 bytes, not hexadecimal",
       [](Manifest& m) {
         // 32 two-byte sequences make exactly 64 bytes, so the length test passes and each byte
         // must then fail the hexadecimal test.
         m.revision.clear();
         for (int i = 0; i < 32; ++i) m.revision += "\xC3\xA9";
       },
       "SHA256 invalide"},
      {"server space", [](Manifest& m) { m.server = " "; }, ""},
      {"server empty", [](Manifest& m) { m.server.clear(); }, "Nom du serveur invalide"},
      {"server tab", [](Manifest& m) { m.server = "KVR\tStormhald"; }, "Nom du serveur invalide"},
      {"server NUL", [](Manifest& m) { m.server = std::string("KVR\0", 4); }, "Nom du serveur invalide"},
      {"server U+001F", [](Manifest& m) { m.server = "\x1F"; }, "Nom du serveur invalide"},
      {"server U+007F", [](Manifest& m) { m.server = "KVR\x7F"; }, "Nom du serveur invalide"},
      {"server U+0085", [](Manifest& m) { m.server = "KVR\xC2\x85"; }, "Nom du serveur invalide"},
      {"server U+009F", [](Manifest& m) { m.server = "\xC2\x9F"; }, "Nom du serveur invalide"},
      {"server ill-formed", [](Manifest& m) { m.server = "KVR \xFF"; }, "Nom du serveur invalide"},
      {"server U+007E", [](Manifest& m) { m.server = "~"; }, ""},
      {"server U+00A0", [](Manifest& m) { m.server = "\xC2\xA0"; }, ""},
      // Continuation bytes 0x80-0x9F inside ordinary characters are not C1 controls.
      {"server U+0100 U+0420", [](Manifest& m) { m.server = "\xC4\x80 \xD0\xA0"; }, ""},
      {"server U+2028", [](Manifest& m) { m.server = "a\xE2\x80\xA8z"; }, ""},
      {"game version empty", [](Manifest& m) { m.game_version.clear(); }, "Version du jeu invalide"},
      {"game version line feed", [](Manifest& m) { m.game_version = "0.218\n"; }, "Version du jeu invalide"},
      {"game version U+0085", [](Manifest& m) { m.game_version = "\xC2\x85"; }, "Version du jeu invalide"},
  });
}

TEST(ValidateManifest, ChecksThePackageCountAndEachPackage) {
  // The 128 and 129 rows bracket kMaxPackages. The id duplicate rows show that ids compare after
  // lower-casing and that the message quotes the later id as written.
  expect_outcomes({
      {"128 packages", [](Manifest& m) { grow_packages(m, 128); }, ""},
      {"129 packages", [](Manifest& m) { grow_packages(m, 129); }, "Nombre de paquets invalide"},
      {"no packages", [](Manifest& m) { m.packages.clear(); }, "Nombre de paquets invalide"},
      {"id of every allowed kind", [](Manifest& m) { mod_a(m).id = "a.b_c-D9"; }, ""},
      {"id 128 bytes", [](Manifest& m) { mod_a(m).id = std::string(128, 'x'); }, ""},
      {"id 129 bytes", [](Manifest& m) { mod_a(m).id = std::string(129, 'x'); }, "Identifiant de paquet invalide"},
      {"id empty", [](Manifest& m) { mod_a(m).id.clear(); }, "Identifiant de paquet invalide"},
      {"id space", [](Manifest& m) { mod_a(m).id = "Mod A"; }, "Identifiant de paquet invalide"},
      {"id plus", [](Manifest& m) { mod_a(m).id = "Mod+A"; }, "Identifiant de paquet invalide"},
      {"id slash", [](Manifest& m) { mod_a(m).id = "Mod/A"; }, "Identifiant de paquet invalide"},
      {"id non-ASCII letter", [](Manifest& m) { mod_a(m).id = "Mod\xC3\xA9"; }, "Identifiant de paquet invalide"},
      {"id Mod-A then mod-a",
       [](Manifest& m) { m.packages.push_back(plugin_package("mod-a", {plugin_file("other.dll")})); },
       "Paquet duplique : mod-a"},
      {"id case of the first package", [](Manifest& m) { mod_a(m).id = "BEPINEXPACK"; },
       "Paquet duplique : BEPINEXPACK"},
      {"version empty", [](Manifest& m) { mod_a(m).version.clear(); }, "Version de paquet invalide"},
      {"version tab", [](Manifest& m) { mod_a(m).version = "1.0\t"; }, "Version de paquet invalide"},
      {"version U+0085", [](Manifest& m) { mod_a(m).version = "1.0\xC2\x85"; }, "Version de paquet invalide"},
      {"version free text", [](Manifest& m) { mod_a(m).version = "v1.0 (b\xC3\xAAta)"; }, ""},
      {"package digest upper case", [](Manifest& m) { mod_a(m).sha256 = std::string(64, 'E'); }, ""},
      {"package digest 63", [](Manifest& m) { mod_a(m).sha256.pop_back(); }, "SHA256 invalide"},
      {"package digest with space", [](Manifest& m) { mod_a(m).sha256[0] = ' '; }, "SHA256 invalide"},
      {"bytes 1 GiB", [](Manifest& m) { mod_a(m).bytes = kGiB; }, ""},
      {"bytes 1", [](Manifest& m) { mod_a(m).bytes = 1; }, ""},
      {"bytes 1 GiB + 1", [](Manifest& m) { mod_a(m).bytes = kGiB + 1; }, "Archive trop volumineuse : Mod-A"},
      {"bytes 0", [](Manifest& m) { mod_a(m).bytes = 0; }, "Archive trop volumineuse : Mod-A"},
      {"no files", [](Manifest& m) { mod_a(m).files.clear(); }, "Paquet vide : Mod-A"},
  });
}

TEST(ValidateManifest, ChecksEachFile) {
  // Entry and target messages come unchanged from check_relative_path and check_destination.
  expect_outcomes({
      {"entry with backslashes", [](Manifest& m) { mod_a_file(m).entry = "plugins\\ModA.dll"; }, ""},
      {"entry empty", [](Manifest& m) { mod_a_file(m).entry.clear(); }, "Chemin invalide"},
      {"entry parent", [](Manifest& m) { mod_a_file(m).entry = "../ModA.dll"; }, "Chemin non relatif : ../ModA.dll"},
      {"entry absolute", [](Manifest& m) { mod_a_file(m).entry = "/ModA.dll"; }, "Chemin non relatif : /ModA.dll"},
      {"target backslash", [](Manifest& m) { mod_a_file(m).target = "BepInEx\\plugins\\ModA.dll"; },
       "La destination doit utiliser des / : BepInEx\\plugins\\ModA.dll"},
      {"target outside the mods", [](Manifest& m) { mod_a_file(m).target = "valheim_Data/ModA.dll"; },
       "Destination hors des mods : valheim_Data/ModA.dll"},
      {"target reserved name", [](Manifest& m) { mod_a_file(m).target = "BepInEx/plugins/CON.dll"; },
       "Nom Windows reserve : BepInEx/plugins/CON.dll"},
      {"file digest upper case", [](Manifest& m) { mod_a_file(m).sha256 = std::string(64, 'D'); }, ""},
      {"file digest g", [](Manifest& m) { mod_a_file(m).sha256[63] = 'g'; }, "SHA256 invalide"},
      {"file digest 65", [](Manifest& m) { mod_a_file(m).sha256 += '0'; }, "SHA256 invalide"},
      {"size 0", [](Manifest& m) { mod_a_file(m).size = 0; }, ""},
      {"size 2 GiB", [](Manifest& m) { mod_a_file(m).size = 2 * kGiB; }, ""},
      {"size 2 GiB + 1", [](Manifest& m) { mod_a_file(m).size = 2 * kGiB + 1; },
       "Fichier trop volumineux : BepInEx/plugins/ModA/ModA.dll"},
      {"targets differing in case, two packages",
       [](Manifest& m) {
         // The new A.dll in package 0 is checked before Mod-A's file, so the later, lower-case
         // spelling is the one reported.
         m.packages[0].files.push_back(plugin_file("A.dll"));
         mod_a_file(m).target = "bepinex/plugins/a.dll";
       },
       "Destination dupliquee : bepinex/plugins/a.dll"},
      {"same target in one package", [](Manifest& m) { mod_a(m).files.push_back(mod_a(m).files[0]); },
       "Destination dupliquee : BepInEx/plugins/ModA/ModA.dll"},
      {"targets differing in non-ASCII case",
       [](Manifest& m) {
         // Both names differ only in the case of non-ASCII letters; the second one listed is
         // reported as the duplicate.
         mod_a(m).files.push_back(plugin_file("\xC3\x89t\xC3\xA9.dll"));
         mod_a(m).files.push_back(plugin_file("\xC3\xA9T\xC3\x89.dll"));
       },
       "Destination dupliquee : BepInEx/plugins/\xC3\xA9T\xC3\x89.dll"},
      {"Kelvin sign lower-cases to k",
       [](Manifest& m) {
         // The three-byte name is checked second, so it is the one reported.
         mod_a(m).files.push_back(plugin_file("k.dll"));
         mod_a(m).files.push_back(plugin_file("\xE2\x84\xAA.dll"));
       },
       "Destination dupliquee : BepInEx/plugins/\xE2\x84\xAA.dll"},
      {"same entry for two targets", [](Manifest& m) { m.packages[0].files[2].entry = m.packages[0].files[0].entry; },
       ""},
  });
}

TEST(ValidateManifest, ChecksTheTotalsOnlyAfterEveryFile) {
  // The last row of this table passes because entries are never checked for duplicates; only
  // targets are.
  expect_outcomes({
      {"5,000 files", [](Manifest& m) { grow_files(m, 5000); }, ""},
      {"5,001 files", [](Manifest& m) { grow_files(m, 5001); }, "Distribution trop volumineuse"},
      {"5,001 files spread over 128 packages",
       [](Manifest& m) {
         // grow_packages adds 126 one-file packages, 130 files in all; grow_files then tops up the
         // last package, Pack-127, to 5001, so the count spans every package.
         grow_packages(m, 128);
         grow_files(m, 5001);
       },
       "Distribution trop volumineuse"},
      {"5,001 files, the last with a bad digest",
       [](Manifest& m) {
         // The bad digest is on f5000. Its file check runs inside the loop, before the count check
         // that follows it, so its fault comes first.
         grow_files(m, 5001);
         mod_a(m).files.back().sha256 = "x";
       },
       "SHA256 invalide"},
      {"5,001 files, the last one a duplicate",
       [](Manifest& m) {
         // The copy repeats Mod-A's first target, so it never enters the destination set: 5001
         // files are listed but only 5000 are counted, and only the duplicate is reported.
         grow_files(m, 5000);
         mod_a(m).files.push_back(mod_a(m).files[0]);
       },
       "Destination dupliquee : BepInEx/plugins/ModA/ModA.dll"},
      {"8 GiB in all", [](Manifest& m) { set_total_size(m, 4, 0); }, ""},
      {"8 GiB + 1 in all", [](Manifest& m) { set_total_size(m, 4, 1); }, "Distribution trop volumineuse"},
      {"over 8 GiB, then a file over 2 GiB",
       [](Manifest& m) {
         // Five 2 GiB files already make 10 GiB, over the total, yet the oversized file's own
         // fault is found first because the total is judged only after every file.
         set_total_size(m, 5, 0);
         mod_a(m).files.push_back(plugin_file("huge.dll", 2 * kGiB + 1));
       },
       "Fichier trop volumineux : BepInEx/plugins/huge.dll"},
      {"over 8 GiB, then a target outside the mods",
       [](Manifest& m) {
         // files.back() is rest.dll from set_total_size; retargeting it outside the mods gives a
         // per-file fault that precedes the 10 GiB total.
         set_total_size(m, 5, 0);
         mod_a(m).files.back().target = "valheim.exe";
       },
       "Destination hors des mods : valheim.exe"},
      {"loader files in other letter case",
       [](Manifest& m) {
         // The loader lookup searches the lower-cased destinations, so other letter case in either
         // loader target still finds it.
         m.packages[0].files[0].target = "WinHttp.dll";
         m.packages[0].files[1].target = "bepinex/CORE/bepinex.preloader.DLL";
       },
       ""},
      {"loader files in another package", [](Manifest& m) { std::swap(m.packages[0].files, mod_a(m).files); }, ""},
      {"no winhttp.dll", [](Manifest& m) { m.packages[0].files[0].target = "doorstop_config.ini"; },
       "Chargeur BepInEx absent du manifeste"},
      {"no preloader", [](Manifest& m) { m.packages[0].files[1].target = "BepInEx/core/BepInEx.dll"; },
       "Chargeur BepInEx absent du manifeste"},
      {"winhttp.dll only as an entry",
       [](Manifest& m) {
         // Only targets count as loader files; an entry named winhttp.dll does not satisfy the
         // check.
         m.packages[0].files[0].entry = "winhttp.dll";
         m.packages[0].files[0].target = "BepInEx/core/winhttp.dll";
       },
       "Chargeur BepInEx absent du manifeste"},
      {"too many files and no loader",
       [](Manifest& m) {
         // Both faults occur, but the size check runs before the loader check.
         grow_files(m, 5001);
         m.packages[0].files[0].target = "doorstop_config.ini";
       },
       "Distribution trop volumineuse"},
  });
}

// A file cannot be installed where another target needs a folder of the same name, whatever package lists either,
// in whatever order, and whatever letter case each uses.
TEST(ValidateManifest, RefusesAFileWhereAnotherTargetNeedsAFolder) {
  // Appends a package "Pack-N", N being the current package count, holding one plugin file per
  // name in the order given.
  const auto add = [](Manifest& m, std::initializer_list<const char*> names) {
    std::vector<FileSpec> files;
    for (const char* name : names) files.push_back(plugin_file(name));
    m.packages.push_back(plugin_package("Pack-" + std::to_string(m.packages.size()), std::move(files)));
  };
  expect_outcomes({
      {"a file named as another package's folder", [&](Manifest& m) { add(m, {"ModA"}); },
       "Destination en conflit avec un dossier : BepInEx/plugins/ModA"},
      {"the file listed before the target inside it",
       [&](Manifest& m) { m.packages[0].files.push_back(plugin_file("ModA")); },
       "Destination en conflit avec un dossier : BepInEx/plugins/ModA"},
      {"in one package, two levels down",
       [&](Manifest& m) {
         // The file "Deep" comes after the path that needs a folder of that name; the key
         // "bepinex/plugins/deep/" begins the other key, so the conflict is found at any depth and
         // in either listing order.
         add(m, {"Deep/a/b.dll", "Deep"});
       },
       "Destination en conflit avec un dossier : BepInEx/plugins/Deep"},
      {"other letter case",
       [&](Manifest& m) {
         // Added by plugin_file first, then given different letter case; its key still lower-cases
         // to bepinex/plugins/moda, whose "/" form begins Mod-A's target key.
         m.packages[0].files.push_back(plugin_file("moda"));
         m.packages[0].files.back().target = "bepinex/PLUGINS/moda";
       },
       "Destination en conflit avec un dossier : bepinex/PLUGINS/moda"},
      {"other non-ASCII letter case",
       [&](Manifest& m) {
         // The two names differ only in the case of non-ASCII letters, so their keys match after
         // Unicode lower-casing.
         add(m, {"\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\x89/x.dll"});
       },
       "Destination en conflit avec un dossier : BepInEx/plugins/\xC3\x89t\xC3\xA9"},
      {"a folder of the loader's",
       [&](Manifest& m) { m.packages[0].files[2].target = "BepInEx/core/BepInEx.Preloader.dll/x"; },
       "Destination en conflit avec un dossier : BepInEx/core/BepInEx.Preloader.dll"},
      {"the first such file in manifest order",
       [&](Manifest& m) {
         // Both "z" and "a" hold another target, but faults follow manifest order, not sorted
         // order, so "z", listed first, is reported first.
         add(m, {"z", "a", "a/x.dll", "z/x.dll"});
       },
       "Destination en conflit avec un dossier : BepInEx/plugins/z"},
      {"siblings that share a beginning",
       [&](Manifest& m) {
         // For "a", the search looks for "bepinex/plugins/a/". '-' and '.' sort before '/', so
         // "a-b/c", "a.dll" and "a.dll.bak" sort before it, and the next key, "ab/c.dll", does not
         // begin with it: no conflict.
         add(m, {"a", "ab/c.dll", "a.dll", "a.dll.bak", "a-b/c"});
       },
       ""},
  });
}

// One row per pair of checks that run one after the other (where one manifest can fail both), so that any
// reordering fails a row. A package without files has no file to check, and the size total cannot overflow once
// every file is at most 2 GiB, so those pairs have no row.
TEST(ValidateManifest, ReportsTheFirstFailureInCheckOrder) {
  expect_outcomes({
      {"schema before revision",
       [](Manifest& m) {
         m.schema_version = 2;
         m.revision.clear();
       },
       "Version de manifeste non prise en charge : 2"},
      {"revision before server",
       [](Manifest& m) {
         m.revision.clear();
         m.server.clear();
       },
       "SHA256 invalide"},
      {"server before game version",
       [](Manifest& m) {
         m.server.clear();
         m.game_version.clear();
       },
       "Nom du serveur invalide"},
      {"game version before the package count",
       [](Manifest& m) {
         m.game_version.clear();
         m.packages.clear();
       },
       "Version du jeu invalide"},
      {"package count before a bad package",
       [](Manifest& m) {
         // The package count is a header check that runs before the loop over packages, so it wins
         // over the bad id in package 0.
         grow_packages(m, 129);
         m.packages[0].id = "bad id";
       },
       "Nombre de paquets invalide"},
      {"first package before the second",
       [](Manifest& m) {
         // Every check of package 0 runs before any check of package 1.
         m.packages[0].version.clear();
         mod_a(m).id = "bad id";
       },
       "Version de paquet invalide"},
      // The Kelvin sign lower-cases to k: the second identifier is both invalid and a duplicate.
      {"id characters before duplicate id",
       [](Manifest& m) {
         m.packages[0].id = "k";
         mod_a(m).id = "\xE2\x84\xAA";
       },
       "Identifiant de paquet invalide"},
      {"duplicate id before its empty version",
       [](Manifest& m) {
         // The lower-cased id matches package 0, and the id checks run before the version check.
         mod_a(m).id = "bepinexpack";
         mod_a(m).version.clear();
       },
       "Paquet duplique : bepinexpack"},
      {"version before package digest",
       [](Manifest& m) {
         mod_a(m).version.clear();
         mod_a(m).sha256.clear();
       },
       "Version de paquet invalide"},
      {"package digest before archive size",
       [](Manifest& m) {
         mod_a(m).sha256.clear();
         mod_a(m).bytes = 0;
       },
       "SHA256 invalide"},
      {"archive size before the missing files",
       [](Manifest& m) {
         // The archive size is checked before the empty file list.
         mod_a(m).bytes = 0;
         mod_a(m).files.clear();
       },
       "Archive trop volumineuse : Mod-A"},
      {"entry before target",
       [](Manifest& m) {
         // The entry is checked before the target, so the entry's fault is reported first.
         mod_a_file(m).entry = "../x";
         mod_a_file(m).target = "x";
       },
       "Chemin non relatif : ../x"},
      {"target before file digest",
       [](Manifest& m) {
         mod_a_file(m).target = "valheim.exe";
         mod_a_file(m).sha256.clear();
       },
       "Destination hors des mods : valheim.exe"},
      {"digest before size",
       [](Manifest& m) {
         // 3 GiB exceeds kMaxFileBytes, but the digest check comes first.
         mod_a_file(m).sha256.clear();
         mod_a_file(m).size = 3 * kGiB;
       },
       "SHA256 invalide"},
      {"size before duplicate",
       [](Manifest& m) {
         // The target repeats package 0's loader target; the size check runs before the target is
         // inserted into the duplicate set.
         mod_a_file(m).target = "winhttp.dll";
         mod_a_file(m).size = 3 * kGiB;
       },
       "Fichier trop volumineux : winhttp.dll"},
      // The folder conflict is judged last, over the whole manifest, so that it never hides a fault found on the way.
      {"a later file's fault before a folder conflict",
       [](Manifest& m) {
         m.packages[0].files.push_back(plugin_file("ModA"));
         mod_a(m).files.push_back(plugin_file("bad.dll"));
         mod_a(m).files.back().sha256.clear();
       },
       "SHA256 invalide"},
      {"too many files before a folder conflict",
       [](Manifest& m) {
         // The ModA file in package 0 conflicts with Mod-A's folder, while grow_files adds its
         // 4997 files to Mod-A, the last package.
         m.packages[0].files.push_back(plugin_file("ModA"));
         grow_files(m, 5001);
       },
       "Distribution trop volumineuse"},
      {"missing loader before a folder conflict",
       [](Manifest& m) {
         // Renaming winhttp.dll's target removes a loader file; the loader check comes before the
         // folder check.
         m.packages[0].files.push_back(plugin_file("ModA"));
         m.packages[0].files[0].target = "doorstop_config.ini";
       },
       "Chargeur BepInEx absent du manifeste"},
  });
}

// What a publisher sees: every fault at once, each with the package and file it concerns, the first being the one
// validate_manifest returns.
TEST(FindManifestFaults, ReportsEveryFaultWithItsPlace) {
  // The edits below are applied in any order, but the faults come out in check order; the edit to
  // package 0 is made last yet leads to two faults near the end of the list.
  Manifest manifest = valid_manifest();
  manifest.server.clear();
  mod_a(manifest).version.clear();
  // This file fails both its entry and its target. A failed target stops its file's later checks,
  // so it takes no part in the duplicate, total or folder checks.
  mod_a_file(manifest).entry = "../x";
  mod_a_file(manifest).target = "valheim.exe";
  mod_a(manifest).files.push_back(plugin_file("dup.dll"));
  // Lower-cases to the same target as dup.dll just above, so it is reported as file 2, and only
  // dup.dll joins the folder check.
  mod_a(manifest).files.push_back(plugin_file("DUP.dll"));
  // Moving winhttp.dll's target below dup.dll removes a loader file and makes dup.dll a file where
  // a folder is needed. The conflict fault goes to dup.dll, package 1 file 1.
  manifest.packages[0].files[0].target = "BepInEx/plugins/dup.dll/inner.dll";

  struct Expected {
    std::string text;
    std::optional<std::size_t> package;
    std::optional<std::size_t> file;
  };
  // Header faults carry no place; package-level faults carry only the package index.
  const std::vector<Expected> expected = {
      {"Nom du serveur invalide", std::nullopt, std::nullopt},
      {"Version de paquet invalide", 1, std::nullopt},
      {"Chemin non relatif : ../x", 1, 0},
      {"Destination hors des mods : valheim.exe", 1, 0},
      {"Destination dupliquee : BepInEx/plugins/DUP.dll", 1, 2},
      {"Chargeur BepInEx absent du manifeste", std::nullopt, std::nullopt},
      {"Destination en conflit avec un dossier : BepInEx/plugins/dup.dll", 1, 1},
  };
  const std::vector<ManifestFault> faults = find_manifest_faults(manifest);
  // ASSERT rather than EXPECT, so the loop never indexes past the end of `expected`.
  ASSERT_EQ(faults.size(), expected.size());
  for (std::size_t i = 0; i < faults.size(); ++i) {
    EXPECT_EQ(faults[i].error.to_string(), expected[i].text) << i;
    EXPECT_EQ(faults[i].package, expected[i].package) << expected[i].text;
    EXPECT_EQ(faults[i].file, expected[i].file) << expected[i].text;
  }
  // The first fault in the list must be the very error validate_manifest returns.
  EXPECT_EQ(outcome(manifest), expected.front().text);
}

// An empty list is what makes validate_manifest return ok().
TEST(FindManifestFaults, FindsNoneInAValidManifest) { EXPECT_TRUE(find_manifest_faults(valid_manifest()).empty()); }

}  // namespace
}  // namespace kvr
