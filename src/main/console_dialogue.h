// Questions and answers on the console: one reading operation for every question, the two ways an answer is
// understood (a numbered choice, a yes/no confirmation) and the numbered list of candidates.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "common/error.h"
#include "platform/console.h"

namespace kvr {

// Shown when standard input ends before an answer.
inline constexpr std::string_view kInputClosedMessage =
    "Entree fermee ; utilisez --yes pour une installation automatisee";

// Writes `question` as given (no line end added), flushes standard output, reads one line and returns it without the
// surrounding White_Space and then without every leading and trailing double quote. Errors: the I/O error of the
// flush or the read, interrupted_error() when a stop request ends the wait, "stream did not contain valid UTF-8", or
// kInputClosedMessage when the input ended before any character. A line that holds only a line end gives an empty
// answer.
Result<std::string> prompt_line(Console& console, std::string_view question);

// The 0-based index chosen by a 1-based number in `answer` (an optional '+', decimal digits, 64 bits).
// Errors: "Numero invalide" over the number reader's description, "Numero invalide" alone for 0, and
// "Numero hors liste" above `count`.
Result<std::size_t> parse_choice(std::string_view answer, std::size_t count);

// True for an empty answer and for "o", "oui", "y", "yes" in any letter case (full Unicode lower-casing).
bool confirm_answer(std::string_view answer);

// One line per candidate: two spaces, its 1-based number, ". ", the path as the platform displays it.
void print_candidates(OutputSink& out, std::span<const std::filesystem::path> candidates);

}  // namespace kvr
