// The journal of an install in progress (transaction.json in the tool folder): which run made it, the State to put
// back, and for every target the digest of what was there before, whose copy lies in the run's backup folder, and of
// what the install puts there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "engine/state.h"

namespace kvr {

// The restore refuses a longer journal, so the transaction refuses a longer list before it changes anything.
inline constexpr std::size_t kMaxJournalRecords = 20000;

struct Record {
  // The target as the transaction was given it: the manifest's text, or a stale file's relative path.
  std::string target;
  // The SHA-256 of the file that was at the target before the install, as sha256_file writes it; absent when no
  // file was there.
  std::optional<std::string> original_hash;
  // The SHA-256 the install puts at the target, in lower case; absent for a file the install removes, and in a
  // journal written before the member existed. A restore that finds neither digest at the target keeps that file.
  std::optional<std::string> installed_hash;
};

struct Journal {
  std::uint32_t schema_version = 1;
  std::string run_id;
  std::optional<State> original_state;  // absent when there was no state.json before the install
  std::vector<Record> records;          // in the order the transaction was given its list
};

// Reads the bytes of a transaction.json under the strict rules of state.json: unknown members ignored, missing or
// repeated members refused, the array form accepted; `original_state`, `original_hash` and `installed_hash` may be
// absent (not in the array form, which holds every member) or null.
// The values are not checked here (the restore does). Errors: the JSON reader's description alone.
Result<Journal> parse_journal(std::string_view bytes);

// `journal` as the tool writes it: indented by two spaces, members in declared order, no final line break.
std::string journal_to_json(const Journal& journal);

}  // namespace kvr
