#include "pack/archive_scan.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "hashing/file_hash.h"
#include "platform/testing/fake_interrupt.h"

namespace kvr {
namespace {

std::filesystem::path fixture(const std::string& name) { return std::filesystem::path(KVR_ZIP_TESTDATA) / name; }

// 25 bytes including the newline, the size the first test expects for hello.txt.
constexpr char kHello[] = "Hello from the mod pack.\n";

PackPackage package_with(std::vector<PackRule> rules) {
  PackPackage package;
  package.id = "Mod";
  package.files = std::move(rules);
  return package;
}

PackRule rule(std::string from, std::string to, std::size_t line, Mode mode = Mode::kReplace) {
  return PackRule{std::move(from), std::move(to), mode, line};
}

std::vector<std::string> texts(const std::vector<PackFault>& faults) {
  std::vector<std::string> lines;
  for (const PackFault& fault : faults) lines.push_back(std::to_string(fault.line) + ": " + fault.text);
  return lines;
}

// The archive's file name is passed as the label, so it appears in the unreadable-archive text, as
// in the PROVENANCE.md case.
ArchiveScan scan(const std::string& archive, const PackPackage& package) {
  static FakeInterrupt interrupt;
  std::unique_ptr<FileReader> reader = make_file_reader();
  // 9 is the archive line and "p : " the prefix, which is why the expected texts start with "9: p
  // : " or, for entry faults, with the rule's line.
  return scan_archive(*reader, fixture(archive), archive, package, 9, "p : ", interrupt);
}

TEST(ScanArchive, TakesTheEntriesOfTheRulesWithTheirTrueSizesAndDigests) {
  const ArchiveScan result =
      scan("infozip_deflated.zip",
           package_with({rule("", "BepInEx/plugins/Mod/", 3), rule("hello.txt", "BepInEx/config/", 4, Mode::kSeed)}));
  EXPECT_TRUE(result.readable);
  EXPECT_EQ(texts(result.faults), std::vector<std::string>{});
  ASSERT_EQ(result.files.size(), 2u);
  // Ordered by entry name; the folder entry data/ is skipped.
  EXPECT_EQ(result.files[0].spec.entry, "data/lorem.txt");
  EXPECT_EQ(result.files[0].spec.target, "BepInEx/plugins/Mod/data/lorem.txt");
  EXPECT_EQ(result.files[0].spec.size, 26500u);
  EXPECT_EQ(result.files[0].rule, 0u);
  EXPECT_EQ(result.files[1].spec,
            (FileSpec{"hello.txt", "BepInEx/config/hello.txt", sha256_text(kHello), 25, Mode::kSeed}));
  EXPECT_EQ(result.files[1].rule, 1u);
}

TEST(ScanArchive, ReportsWhatTheClientsReaderRefusesAndRulesThatTakeNothing) {
  struct Case {
    std::string archive;
    std::vector<std::string> faults;
  };
  const std::string refused = "3: p : entree ";
  const std::vector<Case> cases = {
      {"infozip_symlink.zip", {refused + "link.txt -> BepInEx/plugins/link.txt : Lien symbolique dans le ZIP"}},
      {"sevenzip_aes.zip",
       {refused + "data/lorem.txt -> BepInEx/plugins/data/lorem.txt : Entree ZIP refusee: entry is encrypted: a "
                  "password would be needed"}},
      {"fault_longer.zip", {refused + "file.txt -> BepInEx/plugins/file.txt : Fichier ZIP trop grand ou tronque"}},
      {"fault_shorter.zip", {refused + "file.txt -> BepInEx/plugins/file.txt : Fichier ZIP trop grand ou tronque"}},
      {"PROVENANCE.md", {"9: p : archive PROVENANCE.md illisible : not a ZIP archive"}},
  };
  for (const Case& c : cases) {
    const ArchiveScan result = scan(c.archive, package_with({rule("", "BepInEx/plugins/", 3)}));
    std::vector<std::string> faults = texts(result.faults);
    EXPECT_EQ(faults, c.faults) << c.archive;
  }
  // Errors of the reader itself keep their own words after the entry: the CRC-32 and the method.
  for (const std::string archive : {"fault_crc.zip", "sevenzip_bzip2.zip"}) {
    const ArchiveScan result = scan(archive, package_with({rule("", "BepInEx/plugins/", 3)}));
    ASSERT_EQ(result.faults.size(), 1u) << archive;
    EXPECT_TRUE(result.faults[0].text.starts_with("p : entree ")) << result.faults[0].text;
    EXPECT_TRUE(result.files.empty()) << archive;
  }

  const ArchiveScan unused =
      scan("infozip_deflated.zip", package_with({rule("", "BepInEx/plugins/", 3), rule("config/", "BepInEx/config/", 5),
                                                 rule("", "BepInEx/plugins/", 6)}));
  EXPECT_EQ(texts(unused.faults),
            std::vector<std::string>{"5: p : la regle ne prend aucune entree de l'archive : config/"});
}

TEST(DigestArchive, GivesTheSizeAndDigestOfTheWholeFile) {
  std::unique_ptr<FileReader> reader = make_file_reader();
  const Result<ArchiveDigest> digest = digest_archive(*reader, fixture("infozip_deflated.zip"));
  ASSERT_TRUE(digest) << digest.error().to_string();
  const Result<std::string> expected = sha256_file(*reader, fixture("infozip_deflated.zip"));
  EXPECT_EQ(digest->sha256, *expected);
  // The byte count must equal the file's size on disk, so the digest covers the whole file.
  EXPECT_EQ(digest->bytes, std::filesystem::file_size(fixture("infozip_deflated.zip")));
}

}  // namespace
}  // namespace kvr
