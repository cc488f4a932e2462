/*
 * Tests the journal's JSON form. It checks the exact indented text journal_to_json writes and its
 * round trip through parse_journal. It also checks that absent optional members, unknown members,
 * trailing whitespace and the array form are accepted, and the exact error text for each input the
 * strict reader refuses.
 */
#include "engine/journal.h"

#include <gtest/gtest.h>

namespace kvr {
namespace {

TEST(JournalTest, WrittenLayoutIsExactAndReadsBack) {
  Journal journal;
  journal.run_id = "1765000000123456700-4242";
  // A State with one file, so the nested object's deeper indentation of four and six spaces is
  // checked too.
  journal.original_state = State{1, "r1", {{"winhttp.dll", std::string(64, 'a')}}};
  // One record with both digests and one with neither, covering both branches of write_optional.
  journal.records = {{"winhttp.dll", std::string(64, 'a'), std::string(64, 'b')},
                     {"BepInEx/plugins/New.dll", std::nullopt, std::nullopt}};
  const std::string json = journal_to_json(journal);
  EXPECT_EQ(json,
            "{\n"
            "  \"schema_version\": 1,\n"
            "  \"run_id\": \"1765000000123456700-4242\",\n"
            "  \"original_state\": {\n"
            "    \"schema_version\": 1,\n"
            "    \"revision\": \"r1\",\n"
            "    \"files\": {\n"
            "      \"winhttp.dll\": \"" +
                std::string(64, 'a') +
                "\"\n"
                "    }\n"
                "  },\n"
                "  \"records\": [\n"
                "    {\n"
                "      \"target\": \"winhttp.dll\",\n"
                "      \"original_hash\": \"" +
                std::string(64, 'a') +
                "\",\n"
                "      \"installed_hash\": \"" +
                std::string(64, 'b') +
                "\"\n"
                "    },\n"
                "    {\n"
                "      \"target\": \"BepInEx/plugins/New.dll\",\n"
                "      \"original_hash\": null,\n"
                "      \"installed_hash\": null\n"
                "    }\n"
                "  ]\n"
                "}");
  // Reading the written text and writing it again must give the same bytes, so nothing is lost or
  // reordered on the round trip.
  Result<Journal> read = parse_journal(json);
  ASSERT_TRUE(read.has_value()) << read.error().to_string();
  EXPECT_EQ(journal_to_json(*read), json);

  // A default Journal: schema_version comes from its initializer as 1, original_state is written
  // as null and records as an empty array, with no final line break.
  Journal empty;
  empty.run_id = "1-2";
  EXPECT_EQ(journal_to_json(empty),
            "{\n  \"schema_version\": 1,\n  \"run_id\": \"1-2\",\n  \"original_state\": null,\n  \"records\": []\n}");
}

// A journal written before a member existed reads with that member absent; one written after, by an older reader,
// with the member ignored.
TEST(JournalTest, AbsentOptionalMembersAreNullAndTheArrayFormIsRead) {
  using Hashes = std::vector<std::optional<std::string>>;
  // One input, whether original_state is expected, and the digests expected for each record in
  // record order.
  struct Case {
    std::string json;
    bool has_state;
    Hashes original;
    Hashes installed;
  };
  // The cases cover an absent optional member, an explicit null beside an unknown member inside a
  // record, members in another order, and the array form holding both an array record and an
  // object record. The last has unknown top-level members and trailing whitespace; schema_version
  // 7 is accepted because values are not checked here.
  const std::vector<Case> cases = {
      {R"({"schema_version": 1, "run_id": "1-2", "records": [{"target": "a.dll"}]})",
       false,
       {std::nullopt},
       {std::nullopt}},
      {R"({"schema_version": 1, "run_id": "1-2", "original_state": null, "records": [{"target": "a", "x": 1}]})",
       false,
       {std::nullopt},
       {std::nullopt}},
      {R"({"schema_version": 1, "run_id": "1-2", "records": [{"target": "a", "original_hash": "AB"}]})",
       false,
       {"AB"},
       {std::nullopt}},
      {R"({"schema_version": 1, "run_id": "1-2", "records": [{"installed_hash": "cd", "target": "a"}]})",
       false,
       {std::nullopt},
       {"cd"}},
      {R"([1, "1-2", [1, "r", {}], [["a.dll", "AB", "cd"], {"target": "b", "original_hash": null}]])",
       true,
       {"AB", std::nullopt},
       {"cd", std::nullopt}},
      {"{\"records\": [], \"run_id\": \"1-2\", \"schema_version\": 7, \"extra\": [1, {\"y\": null}]} \r\n\t",
       false,
       {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    Result<Journal> journal = parse_journal(c.json);
    ASSERT_TRUE(journal.has_value()) << journal.error().to_string();
    EXPECT_EQ(journal->original_state.has_value(), c.has_state);
    // The digests are gathered per record so that one comparison also checks the record count.
    Hashes original;
    Hashes installed;
    for (const Record& record : journal->records) {
      original.push_back(record.original_hash);
      installed.push_back(record.installed_hash);
    }
    EXPECT_EQ(original, c.original);
    EXPECT_EQ(installed, c.installed);
  }
}

TEST(JournalTest, StrictReadingRefusesWhatIsNotAJournal) {
  // Each refused input comes with the reader's exact message. The inputs are missing and duplicate
  // members, a schema_version one past the u32 range, and text after the object. Then come a
  // missing member inside the nested State, array forms of the wrong length, ill-formed UTF-8 in a
  // string, and digests of the wrong type.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"schema_version": 1, "records": []})", "missing field `run_id`"},
      {R"({"schema_version": 1, "run_id": "1-2"})", "missing field `records`"},
      {R"({"schema_version": 1, "run_id": "1-2", "run_id": "1-2", "records": []})", "duplicate field `run_id`"},
      {R"({"schema_version": 1, "run_id": "1-2", "records": [{"original_hash": null}]})", "missing field `target`"},
      {R"({"schema_version": 4294967296, "run_id": "1-2", "records": []})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"schema_version": 1, "run_id": "1-2", "records": []} {})", "trailing characters at line 1 column 55"},
      {R"({"schema_version": 1, "run_id": "1-2", "records": [], "original_state": {"schema_version": 1}})",
       "missing field `revision`"},
      {R"([1, "1-2", []])", "invalid length 0, expected 3 elements"},
      {"{\"schema_version\": 1, \"run_id\": \"\xFF\", \"records\": []}",
       "syntax error while parsing value - invalid string: ill-formed UTF-8 byte at line 1 column 34"},
      {R"({"schema_version": 1, "run_id": "1-2", "records": [{"target": "a", "original_hash": 5}]})",
       "invalid type: integer, expected a string"},
      {R"({"schema_version": 1, "run_id": "1-2", "records": [{"target": "a", "installed_hash": []}]})",
       "invalid type: array, expected a string"},
      {R"([1, "1-2", null, [["a.dll", null]]])", "invalid length 2, expected 3 elements"},
  };
  for (const auto& [json, description] : cases) {
    SCOPED_TRACE(json);
    Result<Journal> journal = parse_journal(json);
    // ASSERT rather than EXPECT, so error() is read only once the parse is known to have failed.
    ASSERT_FALSE(journal.has_value());
    EXPECT_EQ(journal.error().to_string(), description);
  }
}

}  // namespace
}  // namespace kvr
