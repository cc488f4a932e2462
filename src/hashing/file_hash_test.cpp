/*
 * Tests sha256_file at sizes around the 64-byte SHA-256 block and the 64 KiB read buffer, and its
 * errors for failed opens and failed reads. Two fake FileReaders count opens, reads and closes, so
 * the tests can show that each opened file is released on every exit path. A stop callback is
 * shown to end the hash before the next block. digest_matches is checked for case folding and
 * length.
 */
#include "hashing/file_hash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>

#include "platform/interrupt.h"
#include "platform/testing/temp_folder.h"
#include "platform/text.h"

namespace kvr {
namespace {

// Each test gets its own temporary folder and the platform's real file reader.
class FileHashTest : public testing::Test {
 protected:
  std::filesystem::path write(const std::string& name, const std::string& content) {
    return folder_.write(name, content);
  }

  TempFolder folder_;
  // A reference into folder_. It relies on folder_ being declared first, since members are built
  // in declaration order; swapping the two would bind to an unbuilt folder.
  const std::filesystem::path& dir_ = folder_.path();
  std::unique_ptr<FileReader> reader_ = make_file_reader();
};

// Bytes (7i + 3) mod 256: no block of the file repeats another, so a block fed twice or skipped changes the digest.
std::string pattern(size_t size) {
  std::string bytes(size, '\0');
  // For i = 37: 37 * 7 + 3 = 262, and 262 mod 256 = 6.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + 3) % 256);
  return bytes;
}

TEST_F(FileHashTest, MatchesStandardDigestsAtBlockBoundaries) {
  struct Case {
    std::string content;
    std::string digest;
  };
  // 55 and 56 straddle the SHA-256 padding limit: 55 bytes, one 0x80 byte and the 8-byte length
  // fill exactly one 64-byte block, while 56 need two. 63, 64 and 65 straddle the block itself.
  // 65535, 65536 and 65537 straddle kBlockSize. 200000 is three full reads plus a 3392-byte
  // remainder.
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {pattern(55), "e7313d333c272e639f790978283f9eb392e843d0f29b7016828bb1daa4aac70b"},
      {pattern(56), "4324d65f3c103567f5589c710bc08f8523f929a9272e3af36fc968e52abc6c27"},
      {pattern(63), "81c80242132f230c3bd41b3e63bbcff16107339549214a99614ff26664625055"},
      {pattern(64), "39e3d7b6b5d075d37d053ad89b24b41bef4f3c29760c84447cab3f3be1882241"},
      {pattern(65), "aacca6ff74fdbb296d165a45cecfa04e5127bc008770fbbdd48006f2d2fae95e"},
      {pattern(65535), "feaacf5dfeada48ff99357abd0998dd8b350c8b0603a81f573cf3ea577885f99"},
      {pattern(65536), "510b126e1d4ced49107fe4ab03ee54cb1c8e4caf6064e1dd29c48d4a3e74c38b"},
      {pattern(65537), "ad8b370d36508e55e3c9cd44667a6e36e35955d0ff9f8fe59805bb18c2db5dd8"},
      {pattern(200000), "ec0ebf98b6f2954bf0f7b839402b1ba245996c39d18e155414e91a2b4353c157"},
  };
  for (const Case& c : cases) {
    Result<std::string> digest = sha256_file(*reader_, write("f.bin", c.content));
    // ASSERT ends the loop at the first size that fails, so the error text printed belongs to that
    // case.
    ASSERT_TRUE(digest.has_value()) << digest.error().to_string();
    EXPECT_EQ(*digest, c.digest) << c.content.size() << " bytes";
  }
}

TEST_F(FileHashTest, FailedOpenNamesThePath) {
  // Only the context is in messages(); the not-found kind of the underlying error is kept beneath
  // it.
  const std::filesystem::path missing = dir_ / "absent.dll";
  Result<std::string> digest = sha256_file(*reader_, missing);
  ASSERT_FALSE(digest.has_value());
  EXPECT_EQ(digest.error().messages(), std::vector<std::string>{"Lecture de " + display_path(missing)});
  EXPECT_TRUE(digest.error().is_not_found());

  // A folder opens or reads as no file does, and the failure still carries the folder's path as
  // context.
  Result<std::string> folder = sha256_file(*reader_, dir_);
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().messages(), std::vector<std::string>{"Lecture de " + display_path(dir_)});
}

// A file that opens, gives `good_reads` blocks of bytes, then fails to read as a failing disk would.
class FailingReader final : public FileReader {
 public:
  // good_reads_ lives in the reader, not the file, so the count is shared by every File it opens.
  explicit FailingReader(int good_reads) : good_reads_(good_reads) {}
  Result<std::unique_ptr<ReadableFile>> open(const std::filesystem::path&) override {
    ++opened_;
    // Each File's destructor counts a close. The test can then check that the file handed to
    // sha256_file is released even when the hash fails.
    return std::unique_ptr<ReadableFile>(std::make_unique<File>(*this));
  }
  Result<std::unique_ptr<RandomAccessFile>> open_random_access(const std::filesystem::path&) override {
    // Returns an error so that any use of random access by sha256_file shows up as a failure.
    return Error("sha256_file reads from start to end");
  }
  int opened() const { return opened_; }
  int closed() const { return closed_; }

 private:
  class File final : public ReadableFile {
   public:
    explicit File(FailingReader& owner) : owner_(owner) {}
    ~File() override { ++owner_.closed_; }
    std::uint64_t size() const override { return 1000; }
    Result<std::size_t> read(std::span<std::byte> buffer) override {
      // Post-decrement: with good_reads_ 2, the first two reads return 100 bytes each (a short
      // read) and the third fails.
      if (owner_.good_reads_-- > 0) return std::min<std::size_t>(buffer.size(), 100);
      return Error(OsError{5, "Input/output error", false});
    }

   private:
    FailingReader& owner_;
  };

  int good_reads_;
  int opened_ = 0;
  int closed_ = 0;
};

TEST(Sha256File, ReadFailureAfterTheOpenIsTheSystemErrorAlone) {
  // 0 fails on the very first read; 2 fails after some bytes have already been hashed.
  for (const int good_reads : {0, 2}) {
    FailingReader reader(good_reads);
    Result<std::string> digest = sha256_file(reader, "BepInEx/plugins/Mod.dll");
    ASSERT_FALSE(digest.has_value()) << good_reads;
    // An empty messages() shows that no path context was added to a read failure.
    EXPECT_TRUE(digest.error().messages().empty()) << digest.error().to_string();
    EXPECT_EQ(digest.error().to_string(), "Input/output error (os error 5)");
    EXPECT_EQ(reader.opened(), 1);
    // One close per open: the file is released on the error return.
    EXPECT_EQ(reader.closed(), 1);
  }
}

// A 1 GiB file made of full blocks, counting what was asked of it.
class LargeFileReader final : public FileReader {
 public:
  Result<std::unique_ptr<ReadableFile>> open(const std::filesystem::path&) override {
    ++opened;
    return std::unique_ptr<ReadableFile>(std::make_unique<File>(*this));
  }
  Result<std::unique_ptr<RandomAccessFile>> open_random_access(const std::filesystem::path&) override {
    return Error("sha256_file reads from start to end");
  }
  int opened = 0;
  int reads = 0;
  int closed = 0;

 private:
  // 16384 blocks of 65536 bytes make 1 GiB.
  static constexpr int kBlocks = 16384;
  class File final : public ReadableFile {
   public:
    explicit File(LargeFileReader& owner) : owner_(owner) {}
    ~File() override { ++owner_.closed; }
    std::uint64_t size() const override { return std::uint64_t{kBlocks} * 65536; }
    Result<std::size_t> read(std::span<std::byte> buffer) override {
      // Once kBlocks reads are served, the file reports its end with 0.
      if (owner_.reads == kBlocks) return 0;
      ++owner_.reads;
      // Fills the whole buffer, so every read returns a full block whatever size sha256_file asks
      // for.
      std::memset(buffer.data(), 0x5A, buffer.size());
      return buffer.size();
    }

   private:
    LargeFileReader& owner_;
  };
};

// A stop asked before the open opens nothing; asked later, the hash ends before the next block, whatever is left.
TEST(Sha256File, StopEndsTheHashBeforeTheNextBlock) {
  // The callback answers false that many times, then true. With 5, it says false before the open
  // and before four reads, then stops on the fifth block, so reads = 5 - 1 = 4. With 0, it stops
  // before the open, so nothing is opened or read.
  for (const int answers_before_stop : {0, 1, 2, 5}) {
    SCOPED_TRACE(answers_before_stop);
    LargeFileReader reader;
    int asked = 0;
    Result<std::string> digest =
        sha256_file(reader, "BepInEx/plugins/Big.dll", [&] { return asked++ >= answers_before_stop; });
    ASSERT_FALSE(digest.has_value());
    EXPECT_TRUE(is_stop_request(digest.error())) << digest.error().to_string();
    EXPECT_EQ(reader.opened, answers_before_stop == 0 ? 0 : 1);
    EXPECT_EQ(reader.reads, std::max(answers_before_stop - 1, 0));
    // The stop return also destroys the opened file.
    EXPECT_EQ(reader.closed, reader.opened);
  }
}

TEST(DigestMatches, FoldsAsciiCaseOnlyAndNeverMatchesOtherLengths) {
  // The digest the table above gives for "abc".
  const std::string computed = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  struct Case {
    std::string expected;
    bool matches;
  };
  const Case cases[] = {
      {computed, true},
      {"BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD", true},
      {"Ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015aD", true},
      {computed.substr(0, 63), false},
      {computed + "0", false},
      {computed.substr(0, 63) + "e", false},
      {" " + computed.substr(1), false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(digest_matches(c.expected, computed), c.matches) << c.expected;
  }
  // Two empty texts have equal length and nothing to differ, so they match.
  EXPECT_TRUE(digest_matches("", ""));
  EXPECT_FALSE(digest_matches("\xC3\xA9", "\xC3\x89"));  // é and É: only ASCII is folded
}

}  // namespace
}  // namespace kvr
