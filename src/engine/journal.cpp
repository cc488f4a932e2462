/*
 * Converts a Journal to and from JSON text. Reading goes through JsonReader's record helpers:
 * read_journal_value describes the top-level members and passes each record to read_record_value,
 * and the nested State goes to read_state_value; read_json runs this over the bytes. Writing emits
 * every member by hand in declared order, with null for each absent optional, so the written text
 * always carries every member and reads back unchanged.
 */
#include "engine/journal.h"

#include "common/json_reader.h"
#include "common/json_writer.h"

namespace kvr {
namespace {

Result<void> read_record_value(JsonReader& in, Record& record) {
  return in.read_record(
      "Record", {json_member("target", record.target), json_optional_member("original_hash", record.original_hash),
                 json_optional_member("installed_hash", record.installed_hash)});
}

Result<void> read_journal_value(JsonReader& in, Journal& journal) {
  return in.read_record("Journal",
                        {json_member("schema_version", journal.schema_version), json_member("run_id", journal.run_id),
                         json_optional_member("original_state", journal.original_state, read_state_value),
                         json_member("records", journal.records, [](JsonReader& reader, auto& records) {
                           // Each element of the records array goes through read_record_value, so
                           // the same member rules apply to every record.
                           return reader.read(records, read_record_value);
                         })});
}

// An absent digest is written as null, which the reader turns back into an empty optional.
void write_optional(JsonWriter& out, const std::optional<std::string>& text) {
  if (text) {
    out.string(*text);
  } else {
    out.null();
  }
}

}  // namespace

Result<Journal> parse_journal(std::string_view bytes) { return read_json<Journal>(bytes, read_journal_value); }

std::string journal_to_json(const Journal& journal) {
  JsonWriter out(JsonStyle::kIndented);
  out.begin_object();
  out.key("schema_version");
  out.number(journal.schema_version);
  out.key("run_id");
  out.string(journal.run_id);
  out.key("original_state");
  if (journal.original_state) {
    write_state_value(out, *journal.original_state);
  } else {
    out.null();
  }
  out.key("records");
  out.begin_array();
  for (const Record& record : journal.records) {
    out.begin_object();
    out.key("target");
    out.string(record.target);
    out.key("original_hash");
    write_optional(out, record.original_hash);
    out.key("installed_hash");
    write_optional(out, record.installed_hash);
    out.end_object();
  }
  out.end_array();
  out.end_object();
  return std::move(out).take();
}

}  // namespace kvr
