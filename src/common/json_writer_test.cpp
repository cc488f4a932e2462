#include "common/json_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace kvr {
namespace {

// A small record with every kind of value, written the same way in both styles.
std::string write_sample(JsonStyle style) {
  JsonWriter out(style);
  out.begin_object();
  out.key("schema_version");
  out.number(1);
  out.key("run_id");
  out.string("1700000000-42");
  out.key("original_state");
  out.null();
  out.key("empty_map");
  out.begin_object();
  out.end_object();
  out.key("empty_list");
  out.begin_array();
  out.end_array();
  out.key("records");
  out.begin_array();
  out.begin_object();
  out.key("target");
  out.string("BepInEx/plugins/a.dll");
  out.key("done");
  out.boolean(true);
  out.end_object();
  out.number(std::numeric_limits<std::uint64_t>::max());
  out.end_array();
  out.end_object();
  return std::move(out).take();
}

TEST(JsonWriter, CompactHasNoWhiteSpace) {
  EXPECT_EQ(write_sample(JsonStyle::kCompact),
            R"({"schema_version":1,"run_id":"1700000000-42","original_state":null,"empty_map":{},"empty_list":[],)"
            R"("records":[{"target":"BepInEx/plugins/a.dll","done":true},18446744073709551615]})");
}

TEST(JsonWriter, IndentedUsesTwoSpacesAndNoFinalLineBreak) {
  EXPECT_EQ(write_sample(JsonStyle::kIndented),
            "{\n"
            "  \"schema_version\": 1,\n"
            "  \"run_id\": \"1700000000-42\",\n"
            "  \"original_state\": null,\n"
            "  \"empty_map\": {},\n"
            "  \"empty_list\": [],\n"
            "  \"records\": [\n"
            "    {\n"
            "      \"target\": \"BepInEx/plugins/a.dll\",\n"
            "      \"done\": true\n"
            "    },\n"
            "    18446744073709551615\n"
            "  ]\n"
            "}");
}

TEST(JsonWriter, TopLevelEmptyContainersAndScalars) {
  JsonWriter object(JsonStyle::kIndented);
  object.begin_object();
  object.end_object();
  EXPECT_EQ(object.text(), "{}");

  JsonWriter array(JsonStyle::kIndented);
  array.begin_array();
  array.end_array();
  EXPECT_EQ(array.text(), "[]");

  JsonWriter number(JsonStyle::kIndented);
  number.number(0);
  EXPECT_EQ(number.text(), "0");
}

TEST(AppendJsonString, EscapesQuotesBackslashesAndControlCharacters) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\Games", R"("C:\\Games")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("a\0b", 3), R"("a\u0000b")"},
      {"\x01\x1F", R"("\u0001\u001f")"},
      {"\x7F", "\"\x7F\""},                                                  // DEL is not a JSON control character
      {"/", R"("/")"},                                                       // the solidus needs no escape
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},  // non-ASCII stays UTF-8
      {"\xC2\x85", "\"\xC2\x85\""},                                          // U+0085 is not escaped either
      {"a\xFFz", "\"a\xEF\xBF\xBDz\""},                                      // ill-formed bytes become U+FFFD
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const Case& c : cases) {
    std::string out = "prefix:";
    append_json_string(out, c.text);
    EXPECT_EQ(out, "prefix:" + c.expected) << "text: " << c.text;
  }
}

TEST(JsonWriter, EscapesMemberNamesLikeStrings) {
  JsonWriter out(JsonStyle::kCompact);
  out.begin_object();
  out.key("BepInEx/plugins/\"odd\"\n.dll");
  out.string("x");
  out.end_object();
  EXPECT_EQ(out.text(), R"({"BepInEx/plugins/\"odd\"\n.dll":"x"})");
}

}  // namespace
}  // namespace kvr
