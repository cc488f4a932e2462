/*
 * Tests staging against ZIP fixtures loaded into an in-memory file system. The tests cover every
 * error message in the order the checks run, the one-byte read past the declared size, and
 * stopping between buffers. They also check that staged files are created as kept files, that
 * local copies are checked, and how the staging folder is named, retried and removed. StagingTest
 * gives each test a fresh memory file system with a "temp" folder and an interrupt that never
 * fires.
 */
#include "engine/staging.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <string>
#include <vector>

#include "hashing/file_hash.h"
#include "platform/testing/fake_interrupt.h"
#include "platform/testing/forwarding_file_system.h"
#include "platform/testing/memory_file_system.h"
#include "platform/testing/scripted_random.h"
#include "platform/testing/temp_folder.h"
#include "platform/text.h"
#include "zip/zip_test_support.h"

namespace kvr {
namespace {

using zip_test::fixture;
using zip_test::kHello;
using zip_test::lorem;

// The digest and size come from `content`, so a case only names the entry and what it must yield.
// Cases that need a bad spec alter one field afterwards.
FileSpec spec_for(std::string entry, std::string_view content, std::string target = "BepInEx/plugins/Mod.dll") {
  return FileSpec{std::move(entry), std::move(target), sha256_text(content), content.size(), Mode::kReplace};
}

// Passes everything to the file system beneath and remembers how new files were meant to be used; on request every
// folder name counts as taken, without asking the system 65,536 times.
class RecordingFileSystem final : public ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;
  // When every_name_taken is set, it reports each name as taken without reaching the inner file
  // system, and it counts every attempt either way.
  Result<bool> create_new_folder(const std::filesystem::path& p) override {
    ++folders_tried;
    return every_name_taken ? false : inner_.create_new_folder(p);
  }
  // Records each FileUse before forwarding, so a test can see both how many files were created and
  // how each was meant to be kept.
  Result<std::unique_ptr<WritableFile>> create_new_file(const std::filesystem::path& p, FileUse use) override {
    uses.push_back(use);
    return inner_.create_new_file(p, use);
  }

  std::vector<FileUse> uses;
  bool every_name_taken = false;
  std::size_t folders_tried = 0;
};

std::string fixture_bytes(const std::string& name) {
  std::ifstream in(fixture(name), std::ios::binary);
  // A non-fatal check: a missing fixture yields empty bytes, and the test fails later with a
  // clearer mismatch.
  EXPECT_TRUE(in) << name;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class StagingTest : public ::testing::Test {
 protected:
  std::string stage(const char* archive, const FileSpec& spec, const char* staged = "0") {
    // The memory file system serves as both the FileSystem and the FileReader. Turning the result
    // into "ok" or the error text lets each case compare a single string.
    Result<void> result =
        stage_from_archive(files_, files_, interrupt_, in_memory(archive), spec, temp_.path() / staged);
    return result ? "ok" : result.error().to_string();
  }
  // The committed archive `name`, copied into the file system in memory.
  std::filesystem::path in_memory(const std::string& name) {
    // Returns the path where the copy was placed, and this is what gets passed as the archive
    // path.
    return files_.add_file(MemoryFileSystem::root() / "archives" / name, fixture_bytes(name));
  }
  void remove_if_present(const std::filesystem::path& path) { files_.erase(path); }

  MemoryFileSystem files_;
  MemoryFolder temp_{files_, MemoryFileSystem::root() / "temp"};
  FakeInterrupt interrupt_;
};

TEST_F(StagingTest, StagesStoredAndDeflatedEntries) {
  const struct {
    const char* archive;
    const char* entry;
    std::string content;
  } cases[] = {
      {"infozip_stored.zip", "hello.txt", kHello},         {"infozip_stored.zip", "data/lorem.txt", lorem()},
      {"infozip_deflated.zip", "data/lorem.txt", lorem()}, {"infozip_streamed.zip", "data/lorem.txt", lorem()},
      {"python_zip64.zip", "data/lorem.txt", lorem()},     {"sevenzip_deflate.zip", "hello.txt", kHello},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.archive) + " " + c.entry);
    // Each case starts with no staged file, so the replacing path is covered on its own in the
    // next test.
    remove_if_present(temp_.path() / "0");
    EXPECT_EQ(stage(c.archive, spec_for(c.entry, c.content)), "ok");
    EXPECT_EQ(temp_.read("0"), c.content);
  }
}

TEST_F(StagingTest, AcceptsAnUpperCaseDigestAndReplacesAnOldStagedFile) {
  // A longer file already at "0" makes create_new_file report the name taken, so create_replacing
  // removes it. The read below shows that none of its 100,000 bytes remain.
  temp_.write("0", std::string(100000, 'x'));
  FileSpec spec = spec_for("hello.txt", kHello);
  // Upper-cases only the hex letters of the manifest digest, which must still match the computed
  // digest.
  for (char& c : spec.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(stage("infozip_deflated.zip", spec), "ok");
  EXPECT_EQ(temp_.read("0"), kHello);
}

TEST_F(StagingTest, StagesTwoFilesFromOneArchive) {
  // Each call goes through the path overload and reopens the archive. The two outputs use
  // different names, so neither replaces the other.
  EXPECT_EQ(stage("bsdtar.zip", spec_for("hello.txt", kHello), "0"), "ok");
  EXPECT_EQ(stage("bsdtar.zip", spec_for("data/lorem.txt", lorem()), "1"), "ok");
  EXPECT_EQ(temp_.read("0"), kHello);
  EXPECT_EQ(temp_.read("1"), lorem());
}

TEST_F(StagingTest, ReportsEachFaultWithItsMessage) {
  const std::string target = "BepInEx/plugins/Mod.dll";
  FileSpec wrong_digest = spec_for("hello.txt", kHello);
  // The size stays right, so every check passes except the last one, the digest.
  wrong_digest.sha256 = sha256_text("something else");
  FileSpec wrong_size = spec_for("hello.txt", kHello);
  // One byte less than the entry declares, which fails before any file is created.
  wrong_size.size = kHello.size() - 1;
  const struct {
    const char* archive;
    FileSpec spec;
    std::string error;
  } cases[] = {
      {"fault_truncated.zip", spec_for("file.txt", lorem()), "not a ZIP archive"},
      {"fault_directory_outside.zip", spec_for("file.txt", lorem()), "central directory lies outside the archive"},
      {"infozip_deflated.zip", spec_for("Hello.txt", kHello),
       "Entree ZIP manquante : Hello.txt: no entry of that name"},
      {"infozip_deflated.zip", spec_for("hello\x1b.txt", kHello),
       "Entree ZIP manquante : hello\\x1B.txt: no entry of that name"},
      {"sevenzip_zipcrypto.zip", spec_for("data/lorem.txt", lorem()),
       "Entree ZIP manquante : data/lorem.txt: entry is encrypted: a password would be needed"},
      {"sevenzip_aes.zip", spec_for("data/lorem.txt", lorem()),
       "Entree ZIP manquante : data/lorem.txt: entry is encrypted: a password would be needed"},
      {"sevenzip_deflate64.zip", spec_for("data/lorem.txt", lorem()),
       "Entree ZIP manquante : data/lorem.txt: compression method 9 (Deflate64) is not supported"},
      {"fault_local_header.zip", spec_for("file.txt", lorem()),
       "Entree ZIP manquante : file.txt: local header is invalid"},
      {"infozip_deflated.zip", spec_for("data/", ""), "Entree ZIP invalide"},
      {"unsafe_names.zip", spec_for("../evil.txt", kHello), "Entree ZIP invalide"},
      {"unsafe_names.zip", spec_for("C:/evil.txt", kHello), "Entree ZIP invalide"},
      // The link's stored content is its target's name: a valid body, refused all the same.
      {"infozip_symlink.zip", spec_for("link.txt", "hello.txt"), "Lien symbolique dans le ZIP"},
      {"infozip_deflated.zip", wrong_size, "Taille de fichier incorrecte : " + target},
      {"fault_crc.zip", spec_for("file.txt", lorem()), "CRC-32 mismatch"},
      {"fault_longer.zip", spec_for("file.txt", lorem().substr(0, lorem().size() - 1)),
       "Fichier ZIP trop grand ou tronque : " + target},
      {"fault_shorter.zip", spec_for("file.txt", lorem() + "\n"), "Fichier ZIP trop grand ou tronque : " + target},
      {"infozip_deflated.zip", wrong_digest, "SHA256 incorrect : " + target},
  };
  // Every case stages to "0"; create_replacing takes care of whatever an earlier case left there.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.archive) + " " + c.spec.entry);
    EXPECT_EQ(stage(c.archive, c.spec), c.error);
  }
}

// The archive `name` with the declared uncompressed size of its one entry set to `size` in both headers.
std::string declaring_size(const char* name, std::uint32_t size) {
  std::string bytes = fixture_bytes(name);
  const auto put_size = [&bytes, size](std::size_t at) {
    for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
  };
  // Finds the end-of-central-directory record from the end of the file. Its four little-endian
  // bytes at offset 16 give where the central directory starts.
  const std::size_t end = bytes.rfind("PK\x05\x06");
  std::size_t central = 0;
  // Counts i down from 3 to 0, so the most significant byte is shifted in first.
  for (std::size_t i = 4; i-- > 0;) central = (central << 8) | static_cast<unsigned char>(bytes[end + 16 + i]);
  // The local header of the archive's one entry starts at offset 0, and its uncompressed size sits
  // at byte 22.
  put_size(22);
  // In the entry's central directory record, the uncompressed size is at byte 24.
  put_size(central + 24);
  return bytes;
}

TEST_F(StagingTest, ReadsAtMostOneByteMoreThanTheDeclaredSize) {
  // The entry yields all of lorem() but declares 100 bytes: the copy stops at the 101st byte, which is what shows
  // the entry to be longer, and nothing past it reaches the staged file.
  const std::filesystem::path archive = temp_.write("long.zip", declaring_size("fault_longer.zip", 100));
  // With size 100 the copy limit is 101, so the 101st byte ends the copy and the count no longer
  // matches.
  Result<void> result = stage_from_archive(files_, files_, interrupt_, archive,
                                           spec_for("file.txt", lorem().substr(0, 100)), temp_.path() / "0");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), "Fichier ZIP trop grand ou tronque : BepInEx/plugins/Mod.dll");
  // Exactly the 101 bytes read before the limit are written; nothing beyond them reaches the
  // staged file.
  EXPECT_EQ(temp_.read("0"), lorem().substr(0, 101));
}

TEST_F(StagingTest, StopRequestEndsTheCopyAtTheNextBuffer) {
  // The request comes as the first buffer of the entry reaches the disk; the entry holds more than three.
  for (const char* archive : {"infozip_stored.zip", "infozip_deflated.zip"}) {
    SCOPED_TRACE(archive);
    // A new interrupt for each archive, so a stop requested for the first one does not stop the
    // second before it starts.
    FakeInterrupt fresh;
    // Requests the stop through `fresh` as the first buffer is written, so the check at the top of
    // the next pass ends the copy.
    InterruptingFileSystem stopping(files_, fresh);
    Result<void> result = stage_from_archive(stopping, files_, fresh, in_memory(archive),
                                             spec_for("data/lorem.txt", lorem()), temp_.path() / archive);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), "Arret demande : aucun fichier du jeu modifie");
    // One kCopyBlock buffer of 8192 bytes reached the file before the stop.
    EXPECT_EQ(temp_.read(archive), lorem().substr(0, 8192));
  }
}

TEST_F(StagingTest, ReportsAMissingArchiveWithTheSystemsError) {
  Result<void> result = stage_from_archive(files_, files_, interrupt_, temp_.path() / "absent.zip",
                                           spec_for("hello.txt", kHello), temp_.path() / "0");
  ASSERT_FALSE(result);
  // The error from opening the archive comes back unchanged, with no staging message added.
  EXPECT_TRUE(result.error().is_not_found());
  EXPECT_TRUE(result.error().messages().empty()) << result.error().to_string();
}

TEST_F(StagingTest, StagedFilesAreNotTemporaryFiles) {
  // On Windows a temporary file's mark would be copied with it into the game folder.
  RecordingFileSystem recording(files_);
  ASSERT_TRUE(stage_from_archive(recording, files_, interrupt_, in_memory("infozip_stored.zip"),
                                 spec_for("hello.txt", kHello), temp_.path() / "0"));
  // A single recorded use shows that the file was created once, with no replace-and-retry, and as
  // a kept file.
  EXPECT_EQ(recording.uses, std::vector<FileUse>{FileUse::kKept});
}

TEST_F(StagingTest, StagesALocalFileAndCatchesOneThatChanged) {
  const std::filesystem::path source = temp_.write("plugins/Mod.dll", kHello);
  EXPECT_TRUE(stage_from_local(files_, files_, source, spec_for("unused", kHello), temp_.path() / "0"));
  EXPECT_EQ(temp_.read("0"), kHello);

  temp_.write("plugins/Mod.dll", "changed after the plan");
  // A new name "1", so the only failure left is the digest of the changed source.
  Result<void> changed = stage_from_local(files_, files_, source, spec_for("unused", kHello), temp_.path() / "1");
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().to_string(), "Fichier local modifie pendant la preparation");

  Result<void> missing =
      stage_from_local(files_, files_, temp_.path() / "absent.dll", spec_for("unused", kHello), temp_.path() / "2");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is_not_found());
  EXPECT_TRUE(missing.error().messages().empty()) << missing.error().to_string();

  // "0" already holds the first copy. The call refuses it, and the read below shows that the file
  // is untouched.
  Result<void> taken = stage_from_local(files_, files_, source, spec_for("unused", kHello), temp_.path() / "0");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().to_string(), "staged file name taken: " + display_path(temp_.path() / "0"));
  EXPECT_EQ(temp_.read("0"), kHello);
}

TEST_F(StagingTest, StagingFolderIsCreatedInTheCacheAndRemovedWithItsFiles) {
  // The only draw yields "abcXYZ", which fixes the expected folder name.
  ScriptedRandom random({"abcXYZ"});
  std::filesystem::path path;
  {
    Result<StagingFolder> folder = create_staging_folder(files_, random, temp_.path());
    ASSERT_TRUE(folder) << folder.error().to_string();
    path = folder->path();
    EXPECT_EQ(path, temp_.path() / "kvr-stage-abcXYZ");
    EXPECT_EQ(folder->staged_path(0), path / "0");
    EXPECT_EQ(folder->staged_path(12), path / "12");
    temp_.write("kvr-stage-abcXYZ/0", kHello);
    temp_.write("kvr-stage-abcXYZ/1", kHello);
    // The moved-from folder's destructor does nothing at the end of the block; the moved-to one
    // removes the folder and both files.
    StagingFolder moved = std::move(*folder);
    EXPECT_TRUE(files_.is_folder(path));
  }
  EXPECT_FALSE(files_.exists(path));
}

// On the real disk: the folder is taken from the process's current folder.
TEST_F(StagingTest, StagingFolderIsAbsoluteForARelativeCacheFolder) {
  TempFolder temp;
  std::unique_ptr<FileSystem> files = make_file_system();
  ScriptedRandom random({"rel123"});
  const std::filesystem::path relative = std::filesystem::relative(temp.path(), std::filesystem::current_path());
  // relative() returns an empty path when no relative path exists between the two folders, as
  // happens across Windows drives.
  if (relative.empty()) GTEST_SKIP() << "the temp folder is on another drive than the current folder";
  ASSERT_TRUE(relative.is_relative());
  Result<StagingFolder> folder = create_staging_folder(*files, random, relative);
  ASSERT_TRUE(folder) << folder.error().to_string();
  EXPECT_TRUE(folder->path().is_absolute());
  EXPECT_EQ(folder->path(), std::filesystem::current_path() / relative / "kvr-stage-rel123");
  EXPECT_TRUE(std::filesystem::is_directory(temp.path() / "kvr-stage-rel123"));
}

TEST_F(StagingTest, StagingFolderDrawsAnotherNameWhenOneIsTaken) {
  files_.add_folder(temp_.path() / "kvr-stage-AAAAAA");
  // The first name clashes with the folder made above, so a second draw is needed.
  ScriptedRandom clash_then_free({"AAAAAA", "BBBBBB"});
  Result<StagingFolder> folder = create_staging_folder(files_, clash_then_free, temp_.path());
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->path().filename(), "kvr-stage-BBBBBB");
  EXPECT_EQ(clash_then_free.draws, 2u);

  RecordingFileSystem all_taken(files_);
  // Every name now counts as taken, so each draw fails and the call gives up after the limit in
  // the header.
  all_taken.every_name_taken = true;
  ScriptedRandom random({"AAAAAA"});
  Result<StagingFolder> none = create_staging_folder(all_taken, random, temp_.path());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().to_string(), "too many temporary files exist");
  EXPECT_EQ(all_taken.folders_tried, 65536u);
  EXPECT_EQ(random.draws, 65536u);
}

TEST_F(StagingTest, StagingFolderReportsTheSystemsError) {
  ScriptedRandom random({"abcdef"});
  // The parent folders do not exist, so creating the folder fails with the system's not-found
  // error and no retry.
  Result<StagingFolder> folder = create_staging_folder(files_, random, temp_.path() / "no" / "cache");
  ASSERT_FALSE(folder);
  EXPECT_TRUE(folder.error().is_not_found()) << folder.error().to_string();
}

}  // namespace
}  // namespace kvr
