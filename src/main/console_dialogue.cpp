/*
 * Reads and interprets console answers. prompt_line writes the question, flushes, reads one line
 * and checks that it is UTF-8. It then trims white space, then strips quotes. parse_choice turns a
 * 1-based number into a 0-based index through read_unsigned, a local decimal reader whose messages
 * become the context. print_candidates numbers from 1, so the numbers it shows are the ones
 * parse_choice accepts.
 */
#include "main/console_dialogue.h"

#include <cstdint>
#include <limits>

#include "common/unicode.h"
#include "common/utf8.h"
#include "engine/interrupted.h"
#include "platform/text.h"

namespace kvr {
namespace {

// Reads an unsigned 64-bit decimal number, left to right, reporting the first fault found in the same words as the
// standard number readers of other languages do, so that the player sees a familiar description.
Result<std::uint64_t> read_unsigned(std::string_view text) {
  if (text.empty()) return Error("cannot parse integer from empty string");
  // Only one '+' is dropped. "+" alone then reads as empty and is reported as an invalid digit,
  // not as an empty string.
  if (text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return Error("invalid digit found in string");
  std::uint64_t value = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (char c : text) {
    if (c < '0' || c > '9') return Error("invalid digit found in string");
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // The check runs before multiplying, since value * 10 + digit fits only when value <= (kMax -
    // digit) / 10. At value 1844674407370955161, digit 5 gives a bound of 1844674407370955161 and
    // so passes, reaching kMax. Digit 6 gives a bound of 1844674407370955160 and is refused.
    if (value > (kMax - digit) / 10) return Error("number too large to fit in target type");
    value = value * 10 + digit;
  }
  return value;
}

std::string_view strip_quotes(std::string_view text) {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return text;
}

}  // namespace

Result<std::string> prompt_line(Console& console, std::string_view question) {
  console.write(question);
  if (Result<void> flushed = console.flush(); !flushed) return flushed.error();
  Result<std::optional<std::string>> line = console.read_line();
  // A stop during the wait becomes interrupted_error, so the player sees its message rather than
  // the stop error itself.
  if (!line) return is_stop_request(line.error()) ? interrupted_error() : line.error();
  // No line at all means standard input ended before any character.
  if (!*line) return Error(std::string(kInputClosedMessage));
  if (!is_valid_utf8(**line)) return Error(std::string(kInvalidUtf8Message));
  // Trimming comes before quote stripping, so white space inside quotes survives: "\"a \"" gives
  // "a ".
  return std::string(strip_quotes(trim_white_space(**line)));
}

Result<std::size_t> parse_choice(std::string_view answer, std::size_t count) {
  Result<std::uint64_t> number = read_unsigned(answer);
  if (!number) return std::move(number.error()).context("Numero invalide");
  // 0 has no 1-based position, and subtracting 1 from it would wrap the index.
  if (*number == 0) return Error("Numero invalide");
  if (*number > count) return Error("Numero hors liste");
  // The check above keeps number <= count, so number - 1 fits a size_t index.
  return static_cast<std::size_t>(*number - 1);
}

bool confirm_answer(std::string_view answer) {
  // A bare Enter accepts.
  if (answer.empty()) return true;
  const std::string lowered = to_lower(answer);
  return lowered == "o" || lowered == "oui" || lowered == "y" || lowered == "yes";
}

void print_candidates(OutputSink& out, std::span<const std::filesystem::path> candidates) {
  std::size_t number = 1;
  for (const std::filesystem::path& candidate : candidates) {
    out.write("  " + std::to_string(number++) + ". " + safe_path_text(candidate) + "\n");
  }
}

}  // namespace kvr
