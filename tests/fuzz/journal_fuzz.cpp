// Fuzz target: reading any bytes as transaction.json must never crash, and a journal that was read must come back
// unchanged from the text the tool writes for it; its State and records go through the checks the restore applies
// before it changes anything.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/journal.h"
#include "manifest/manifest_validation.h"
#include "manifest/path_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const kvr::Result<kvr::Journal> journal = kvr::parse_journal(bytes);
  if (!journal) {
    if (journal.error().messages().empty()) std::abort();
    return 0;
  }
  const std::string written = kvr::journal_to_json(*journal);
  const kvr::Result<kvr::Journal> again = kvr::parse_journal(written);
  if (!again || kvr::journal_to_json(*again) != written) std::abort();

  if (journal->original_state) (void)kvr::validate_state(*journal->original_state);
  for (const kvr::Record& record : journal->records) {
    (void)kvr::check_destination(record.target);
    if (record.original_hash) (void)kvr::is_hex_digest(*record.original_hash);
  }
  return 0;
}
