/*
 * Tests LineOutput's sending, part cutting and failure keeping with a recording Writer,
 * LineInput's line cutting and end handling with a scripted Reader, and complete_utf8_prefix on
 * whole and cut byte sequences. Both fakes count their calls, so the tests check when the stream
 * is touched as well as what comes out.
 */
#include "platform/console_lines.h"

#include <gtest/gtest.h>

#include <vector>

namespace kvr {
namespace {

// Records each write the output makes; fails the writes whose number (from 0) is listed.
struct Stream {
  std::vector<std::string> writes;
  std::vector<std::size_t> failing;

  LineOutput::Writer writer() {
    return [this](std::string_view bytes) -> Result<void> {
      // The number is taken before recording, so writes are numbered from 0 and a failing write is
      // still recorded.
      const std::size_t number = writes.size();
      writes.emplace_back(bytes);
      for (const std::size_t failed : failing) {
        if (failed == number) return Error("write " + std::to_string(number) + " failed");
      }
      return ok();
    };
  }
};

TEST(LineOutput, SendsEachLineWhenItEndsAndTheRestOnFlush) {
  Stream stream;
  LineOutput output(stream.writer(), false);
  output.write("Verification");
  // No line feed yet, so nothing is sent.
  EXPECT_TRUE(stream.writes.empty());
  output.write(" en cours\nTelechargement ");
  output.write("de a.zip\nb");
  // Each write holding a line feed sends through its last one; the trailing "b" waits for the
  // flush.
  EXPECT_EQ(stream.writes, (std::vector<std::string>{"Verification en cours\n", "Telechargement de a.zip\n"}));
  ASSERT_TRUE(output.flush());
  // The second flush has nothing pending and no kept failure, so it succeeds without calling the
  // writer.
  ASSERT_TRUE(output.flush());
  EXPECT_EQ(stream.writes, (std::vector<std::string>{"Verification en cours\n", "Telechargement de a.zip\n", "b"}));
}

TEST(LineOutput, SendsALongLineInPartsCutBetweenCharactersWhereAsked) {
  // "é" is two bytes, and the buffer fills up after its first.
  const std::string text = std::string(LineOutput::kBufferSize - 1, 'x') + "\xC3\xA9";
  struct Case {
    bool whole_characters;
    std::size_t first_part;
  };
  for (const Case c : {Case{false, LineOutput::kBufferSize}, Case{true, LineOutput::kBufferSize - 1}}) {
    Stream stream;
    LineOutput output(stream.writer(), c.whole_characters);
    // This write fills the buffer to exactly kBufferSize, ending on the sequence's first byte, so
    // it goes out at once: whole without whole_characters, one byte short with it, as
    // complete_utf8_prefix holds the lead back.
    output.write(std::string_view(text).substr(0, LineOutput::kBufferSize));
    // The last byte keeps the pending text below kBufferSize, so it waits for the flush; the
    // joined parts equal the text either way.
    output.write(std::string_view(text).substr(LineOutput::kBufferSize));
    ASSERT_EQ(stream.writes.size(), 1u) << c.whole_characters;
    EXPECT_EQ(stream.writes[0].size(), c.first_part) << c.whole_characters;
    ASSERT_TRUE(output.flush());
    std::string sent;
    for (const std::string& part : stream.writes) sent += part;
    EXPECT_EQ(sent, text);
  }
}

TEST(LineOutput, FlushReturnsTheFirstFailureSinceTheLastFlushOnce) {
  Stream stream;
  // Writes 0 to 3 are "a\n", "b\n", "c\n" and the flushed "d"; writes 1 and 2 fail, and only the
  // first of them is reported.
  stream.failing = {1, 2};
  LineOutput output(stream.writer(), false);
  output.write("a\n");
  output.write("b\n");
  output.write("c\n");
  output.write("d");
  Result<void> flushed = output.flush();
  ASSERT_FALSE(flushed);
  EXPECT_EQ(flushed.error().to_string(), "write 1 failed");
  // A failed write's bytes are dropped, not sent again.
  EXPECT_EQ(stream.writes, (std::vector<std::string>{"a\n", "b\n", "c\n", "d"}));
  // The first flush forgot the failure, so this one succeeds.
  EXPECT_TRUE(output.flush());
  // Nothing waits, so no fifth write is made.
  output.send_waiting();
  EXPECT_EQ(stream.writes.size(), 4u);
}

// Hands out the pieces given, one per read, then the end of input; counts the reads.
struct Pieces {
  std::vector<std::string> pieces;
  std::size_t reads = 0;

  LineInput::Reader reader() {
    return [this](std::span<char> buffer) -> Result<std::size_t> {
      const std::size_t number = reads++;
      // Past the last piece every read reports the end of input.
      if (number >= pieces.size()) return 0;
      if (pieces[number] == "!") return Error("read failed");
      // A piece longer than the buffer is cut to its size.
      pieces[number].copy(buffer.data(), buffer.size());
      return std::min(buffer.size(), pieces[number].size());
    };
  }
};

TEST(LineInput, CutsLinesAcrossReadsAndKeepsWhatFollows) {
  Pieces input{{"oui\nn", "on\r\n", "sans fin"}};
  LineInput lines;
  const auto reader = input.reader();
  // The "n" kept from the first read starts the second line, a carriage return before the line
  // feed stays in the line, "sans fin" ends with the input, and later calls give std::nullopt.
  const std::optional<std::string> expected[] = {"oui\n", "non\r\n", "sans fin", std::nullopt, std::nullopt};
  for (const std::optional<std::string>& line : expected) {
    // Four reads in all, the three pieces and one end; after the end, calls find ended_ set and do
    // not read.
    Result<std::optional<std::string>> got = lines.read_line(reader);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, line);
  }
  // The end was read once: an ended stream is not read again.
  EXPECT_EQ(input.reads, 4u);
}

TEST(LineInput, ReadsAgainAfterTheEndOnlyWhenTold) {
  // The empty first piece reads as 0 bytes, the end of input.
  Pieces input{{"", "o\n"}};
  LineInput lines;
  const auto reader = input.reader();
  EXPECT_EQ(*lines.read_line(reader), std::nullopt);
  EXPECT_EQ(*lines.read_line(reader), std::nullopt);
  // The second call found the end already seen and made no read.
  EXPECT_EQ(input.reads, 1u);
  // Only after forget_end is the second piece read.
  lines.forget_end();
  EXPECT_EQ(*lines.read_line(reader), "o\n");
}

TEST(LineInput, ReturnsTheReadersErrorUnchanged) {
  Pieces input{{"ab", "!"}};
  LineInput lines;
  // "ab" has no line feed, so a second read is made; its error comes back and "ab" is lost.
  Result<std::optional<std::string>> got = lines.read_line(input.reader());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().to_string(), "read failed");
}

TEST(CompleteUtf8Prefix, EndsBeforeAnUnfinishedSequenceOnly) {
  struct Case {
    std::string text;
    std::size_t expected;
  };
  // For "a\xC3" the lead at index 1 needs 2 bytes but has 1, so the prefix is 1; with every byte
  // present the whole length comes back.
  const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {"a\xC3\xA9", 3},
      {"a\xC3", 1},
      {"a\xE2\x82", 1},
      {"a\xE2\x82\xAC", 4},
      {"a\xF0\x9F\x98", 1},
      {"a\xF0\x9F\x98\x80", 5},
      // Stray continuation bytes with no lead are sent as they are.
      {"\x80\x80", 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(complete_utf8_prefix(c.text), c.expected) << ::testing::PrintToString(c.text);
  }
}

}  // namespace
}  // namespace kvr
