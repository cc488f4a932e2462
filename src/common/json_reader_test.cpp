/*
 * Tests JsonDocument::parse and JsonReader end to end through read_json, using two small record
 * readers: each case either renders the value read or prints the fault with to_string, and
 * compares the result with the expected text. Item and read_item cover the object and array forms
 * of a record, unsigned widths, strings, escapes and the rules on syntax, white space and nesting.
 * Holder and read_holder add arrays of records, an optional member and a map. read_choice covers
 * read_variant. Most tests are tables of Case rows checked by expect_items.
 */
#include "common/json_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kvr {
namespace {

// Two small records in the shape of the tool's own: Item has two required members, Holder a list, an optional text
// and a map.
struct Item {
  std::string name;
  std::uint32_t count = 0;
  bool operator==(const Item&) const = default;
};

// The members are listed in this order in read_holder, so the array form puts them in the same
// positions: [1,[],null,{}] is big, items, note, files.
struct Holder {
  std::uint64_t big = 0;
  std::vector<Item> items;
  std::optional<std::string> note;
  std::map<std::string, std::string> files;
};

// The list order fixes each member's position in the array form and which missing member is
// reported: {} reports `name`, not `count`.
Result<void> read_item(JsonReader& in, Item& item) {
  return in.read_record("Item", {json_member("name", item.name), json_member("count", item.count)});
}

Result<void> read_holder(JsonReader& in, Holder& holder) {
  // items reads each element with read_item through the three-argument json_member. note is the
  // only member the object form may leave out; when absent it stays as read_json value-initialized
  // it, which is nullopt.
  return in.read_record("Holder", {json_member("big", holder.big), json_member("items", holder.items, read_item),
                                   json_optional_member("note", holder.note), json_member("files", holder.files)});
}

// A value is rendered as "name/count", for example ["a",5] becomes "a/5", so a success and a fault
// compare against one expected string.
std::string item_outcome(std::string_view text) {
  const Result<Item> item = read_json<Item>(text, read_item);
  if (!item) return item.error().to_string();
  return item->name + "/" + std::to_string(item->count);
}

// Builds the large inputs of the nesting and skipping tests; the reserve keeps the multi-megabyte
// strings from growing step by step.
std::string repeat(std::string_view piece, std::size_t count) {
  std::string out;
  out.reserve(piece.size() * count);
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

struct Case {
  std::string text;
  std::string expected;  // "name/count" when read, else the fault
};

void expect_items(const std::vector<Case>& cases) {
  // The document text is streamed with each mismatch so that the failing row can be found.
  for (const Case& c : cases) EXPECT_EQ(item_outcome(c.text), c.expected) << "document: " << c.text;
}

TEST(JsonReader, ReadsRecordsAsObjectsOrArraysOfTheMemberCount) {
  // The object form matches members by name in any order and skips unknown members of any shape.
  // Only listed members are checked for repeats, so the repeated unknown "x" is accepted. The
  // array form counts whole values, so {"x":[1,2]} is one element and ["a",5,{"x":[1,2]},7] has
  // length 4. A wrong value inside a record is reported by the member's own reader ("a string"),
  // and a wrong record by its record name ("Item").
  expect_items({
      {R"({"name":"a","count":5})", "a/5"},
      {R"({"count":5,"name":"a"})", "a/5"},
      {R"(["a",5])", "a/5"},
      {R"({"note":{"deep":[1,-2,3.5,1e9,true,false,null,"s",{"x":[]}]},"name":"a","//":"c","count":5,"w":null})",
       "a/5"},
      {R"({"name":"a","count":5,"name2":"b"})", "a/5"},
      {R"({"name":"a"})", "missing field `count`"},
      {R"({"count":5})", "missing field `name`"},
      {R"({})", "missing field `name`"},
      {R"({"name":"a","name":"b","count":1})", "duplicate field `name`"},
      {R"({"name":"a","count":1,"count":1})", "duplicate field `count`"},
      {R"({"x":1,"x":2,"name":"a","count":1})", "a/1"},
      {R"(["a"])", "invalid length 1, expected 2 elements"},
      {R"([])", "invalid length 0, expected 2 elements"},
      {R"(["a",5,6])", "invalid length 3, expected 2 elements"},
      {R"(["a",5,{"x":[1,2]},7])", "invalid length 4, expected 2 elements"},
      {R"([5,"a"])", "invalid type: integer, expected a string"},
      {R"("a")", "invalid type: string, expected Item"},
      {R"(null)", "invalid type: null, expected Item"},
      {R"({"name":5,"count":5})", "invalid type: integer, expected a string"},
      {R"({"name":null,"count":5})", "invalid type: null, expected a string"},
      {R"({"name":["a"],"count":5})", "invalid type: array, expected a string"},
  });
}

TEST(JsonReader, ReadsUnsignedIntegersOfTheMemberWidthOnly) {
  // The allowed range comes from the field type: count is std::uint32_t, so 4294967295 passes and
  // 4294967296 fails. A negative integer, even -0, is refused with its text quoted. A value beyond
  // 64 bits is a big integer with no value to print, hence "out of range". Any fraction or
  // exponent makes a floating point number, even 1.0 or 1e2.
  expect_items({
      {R"(["a",0])", "a/0"},
      {R"(["a",4294967295])", "a/4294967295"},
      {R"(["a",4294967296])", "invalid value: integer `4294967296`, expected u32"},
      {R"(["a",18446744073709551615])", "invalid value: integer `18446744073709551615`, expected u32"},
      {R"(["a",18446744073709551616])", "invalid value: integer out of range, expected u32"},
      {R"(["a",-1])", "invalid value: integer `-1`, expected u32"},
      {R"(["a",-0])", "invalid value: integer `-0`, expected u32"},
      {R"(["a",-9223372036854775808])", "invalid value: integer `-9223372036854775808`, expected u32"},
      {R"(["a",-9223372036854775809])", "invalid value: integer out of range, expected u32"},
      {R"(["a",1.0])", "invalid type: floating point number, expected u32"},
      {R"(["a",1e2])", "invalid type: floating point number, expected u32"},
      {R"(["a",1E+2])", "invalid type: floating point number, expected u32"},
      {R"(["a","5"])", "invalid type: string, expected u32"},
      {R"(["a",null])", "invalid type: null, expected u32"},
      {R"(["a",true])", "invalid type: boolean, expected u32"},
      {R"(["a",{}])", "invalid type: object, expected u32"},
  });
}

// Well-formed numbers that no double holds: the fault says what it is, wherever the number stands.
TEST(JsonReader, NumberBeyondTheRangeOfADoubleIsOutOfRange) {
  // 400 nines, like 1e400, lie beyond the range of a double, so parsing fails at the column where
  // the number starts, here column 30 after {"name":"a","count":1,"note":. 1e308 still parses and
  // fails only the u32 check.
  const std::string digits(400, '9');
  expect_items({
      {R"({"name":"a","count":1,"note":1e400})", "number out of range at line 1 column 30"},
      {R"({"name":"a","count":1,"note":[-1E+999]})", "number out of range at line 1 column 31"},
      {R"({"name":"a","count":1,"note":)" + digits + "}", "number out of range at line 1 column 30"},
      {"[\"a\",\n 1e400]", "number out of range at line 2 column 2"},
      {R"(["a",1e308])", "invalid type: floating point number, expected u32"},
  });
}

TEST(JsonReader, SixtyFourBitMembersTakeTheWholeRange) {
  // big is std::uint64_t, so the largest 64-bit value is read whole. One more becomes a big
  // integer token, and the fault names "u64" after the width of the field.
  const std::string max = R"({"big":18446744073709551615,"items":[],"files":{}})";
  const Result<Holder> holder = read_json<Holder>(max, read_holder);
  ASSERT_TRUE(holder) << holder.error().to_string();
  EXPECT_EQ(holder->big, UINT64_MAX);

  const Result<Holder> over = read_json<Holder>(R"({"big":18446744073709551616,"items":[],"files":{}})", read_holder);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().to_string(), "invalid value: integer out of range, expected u64");
}

TEST(JsonReader, DecodesEscapesIntoUtf8) {
  expect_items({
      {R"(["caf\u00e9 \"q\" \\ \/ \n\t",1])", "caf\xC3\xA9 \"q\" \\ / \n\t/1"},
      {R"(["\ud83d\ude00",1])", "\xF0\x9F\x98\x80/1"},
      {"[\"caf\xC3\xA9\",1]", "caf\xC3\xA9/1"},
      {R"(["\u0000",1])", std::string("\0/1", 3)},
  });
}

TEST(JsonReader, RefusesTextThatIsNotUtf8AfterUnescaping) {
  // A lone surrogate escape is refused after unescaping, and so are raw bytes that are not
  // well-formed UTF-8 and a raw line feed inside a string. Every string is checked during parse,
  // before any member is read.
  expect_items({
      {R"(["\ud800",1])",
       "syntax error while parsing value - invalid string: surrogate U+D800..U+DBFF must be followed by "
       "U+DC00..U+DFFF at line 1 column 9"},
      {R"(["\ud800x",1])",
       "syntax error while parsing value - invalid string: surrogate U+D800..U+DBFF must be followed by "
       "U+DC00..U+DFFF at line 1 column 9"},
      {R"(["\udc00",1])",
       "syntax error while parsing value - invalid string: surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF at "
       "line 1 column 8"},
      {"[\"\xC3\",1]", "syntax error while parsing value - invalid string: ill-formed UTF-8 byte at line 1 column 4"},
      {"[\"\xC0\x80\",1]",
       "syntax error while parsing value - invalid string: ill-formed UTF-8 byte at line 1 column 3"},
      {"[\"\xED\xA0\x80\",1]",
       "syntax error while parsing value - invalid string: ill-formed UTF-8 byte at line 1 column 4"},
      {"[\"\xF5\x80\x80\x80\",1]",
       "syntax error while parsing value - invalid string: ill-formed UTF-8 byte at line 1 column 3"},
      // Not only the listed members: an unknown member's text is held to the same rule.
      {"{\"x\":\"\xFF\",\"name\":\"a\",\"count\":1}",
       "syntax error while parsing value - invalid string: ill-formed UTF-8 byte at line 1 column 7"},
      {"[\"a\nb\",1]",
       "syntax error while parsing value - invalid string: control character U+000A (LF) must be escaped to "
       "\\u000A or \\n at line 1 column 4"},
  });
}

TEST(JsonReader, AcceptsOnlyJsonWhiteSpaceAroundTheOneValue) {
  // Form feed, a no-break space and NUL are not JSON white space: after the value they are
  // trailing characters, and earlier a NUL is reported as such unless a malformed literal fails
  // first, as in [x. Empty or blank input fails at the first column past its end, and trailing
  // commas and // comments are syntax errors.
  expect_items({
      {" \t\r\n[\"a\",1] \t\r\n", "a/1"},
      {"\xEF\xBB\xBF[\"a\",1]", "byte-order mark at line 1 column 1"},
      {"[\"a\",1] x", "trailing characters at line 1 column 9"},
      {"[\"a\",1][]", "trailing characters at line 1 column 8"},
      {"[\"a\",1]\n\n  {}", "trailing characters at line 3 column 3"},
      {"[\"a\",1]\f", "trailing characters at line 1 column 8"},
      {"[\"a\",1]\xC2\xA0", "trailing characters at line 1 column 8"},
      {std::string("[\"a\",1]\0", 8), "trailing characters at line 1 column 8"},
      {std::string("[\"a\",1] \0 ", 10), "trailing characters at line 1 column 9"},
      {std::string("\0[\"a\",1]", 8), "unexpected NUL byte at line 1 column 1"},
      {std::string("[\"a\0b\",1]", 9), "unexpected NUL byte at line 1 column 4"},
      {std::string("[tr\0ue]", 7), "unexpected NUL byte at line 1 column 4"},
      {std::string("[\"a\",1,\0]", 9), "unexpected NUL byte at line 1 column 8"},
      {std::string("[x\0]", 4), "syntax error while parsing value - invalid literal at line 1 column 2"},
      {"\f[\"a\",1]", "syntax error while parsing value - invalid literal at line 1 column 1"},
      {"",
       "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at line 1 "
       "column 1"},
      {"   ",
       "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at line 1 "
       "column 4"},
      {"[\"a\",1", "syntax error while parsing array - unexpected end of input; expected ']' at line 1 column 7"},
      {"[\"a\",1,]",
       "syntax error while parsing value - unexpected ']'; expected '[', '{', or a literal at line 1 "
       "column 8"},
      {"{\"name\":\"a\",\"count\":1 // note\n}",
       "syntax error while parsing object - invalid literal; expected '}' at line 1 column 23"},
  });
}

TEST(JsonReader, RefusesNestingPastTheLimitWithoutExhaustingTheStack) {
  // The 4 MiB inputs lie far past the limit in three shapes: arrays never closed, arrays closed in
  // order, and objects. The outer record object counts as one container, so kMaxJsonDepth - 1
  // arrays inside it make exactly kMaxJsonDepth, which passes, and one more array fails.
  const std::size_t four_mib = std::size_t{4} << 20;
  expect_items({
      {repeat("[", four_mib), "recursion limit exceeded"},
      {repeat("[", four_mib / 2) + repeat("]", four_mib / 2), "recursion limit exceeded"},
      {repeat("{\"a\":", four_mib / 5), "recursion limit exceeded"},
      // kMaxJsonDepth containers in all are allowed; one more is not.
      {R"({"name":"a","count":1,"x":)" + repeat("[", kMaxJsonDepth - 1) + repeat("]", kMaxJsonDepth - 1) + "}", "a/1"},
      {R"({"name":"a","count":1,"x":)" + repeat("[", kMaxJsonDepth) + repeat("]", kMaxJsonDepth) + "}",
       "recursion limit exceeded"},
  });
}

TEST(JsonReader, SkipsLongUnknownMembers) {
  // Skipping walks no nested value one token at a time.
  const std::string wide = "[" + repeat("[[]],", 200000) + "0]";
  // The unknown "x" comes before the listed members, so the reader must get past all 200000
  // elements of wide before it can match name and count.
  EXPECT_EQ(item_outcome(R"({"x":)" + wide + R"(,"name":"a","count":2})"), "a/2");
}

TEST(JsonReader, OptionalMembersMayBeAbsentOrNull) {
  struct OptionalCase {
    std::string text;
    std::optional<std::string> note;
  };
  // In the array form null fills the position of note. The optional member may only be left out of
  // the object form, so the three-element array below is a length fault.
  const OptionalCase cases[] = {
      {R"({"big":1,"items":[],"files":{}})", std::nullopt},
      {R"({"big":1,"items":[],"note":null,"files":{}})", std::nullopt},
      {R"({"big":1,"items":[],"note":"hi","files":{}})", "hi"},
      {R"([1,[],null,{}])", std::nullopt},
      {R"([1,[],"hi",{}])", "hi"},
  };
  for (const OptionalCase& c : cases) {
    const Result<Holder> holder = read_json<Holder>(c.text, read_holder);
    ASSERT_TRUE(holder) << c.text << ": " << holder.error().to_string();
    EXPECT_EQ(holder->note, c.note) << c.text;
  }
  const Result<Holder> three = read_json<Holder>(R"([1,[],null])", read_holder);
  ASSERT_FALSE(three);
  EXPECT_EQ(three.error().to_string(), "invalid length 3, expected 4 elements");
  // A note that is present must be null or a string: null reads as nullopt, but an integer is a
  // type fault.
  const Result<Holder> typed = read_json<Holder>(R"({"big":1,"items":[],"note":5,"files":{}})", read_holder);
  ASSERT_FALSE(typed);
  EXPECT_EQ(typed.error().to_string(), "invalid type: integer, expected a string");
}

TEST(JsonReader, ReadsArraysOfRecordsInOrder) {
  // Elements may mix the object and array forms, and they keep document order. A fault inside an
  // element is returned as it is, with no mention of the array or the outer record.
  const Result<Holder> holder =
      read_json<Holder>(R"({"big":0,"items":[{"name":"x","count":1},["y",2]],"files":{}})", read_holder);
  ASSERT_TRUE(holder) << holder.error().to_string();
  EXPECT_EQ(holder->items, (std::vector<Item>{{"x", 1}, {"y", 2}}));

  const Result<Holder> bad = read_json<Holder>(R"({"big":0,"items":[["y",2],{"name":"x"}],"files":{}})", read_holder);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "missing field `count`");
}

TEST(JsonReader, ReadsMapsInByteOrderAndRefusesRepeatedKeys) {
  // The map orders keys by unsigned byte value, so "B" (0x42) comes before "a" (0x61), and a key
  // starting with a byte of 0x80 or above comes after both.
  const Result<Holder> holder = read_json<Holder>(
      "{\"big\":0,\"items\":[],\"files\":{\"b\":\"2\",\"\xC3\xA9\":\"4\",\"a\":\"1\",\"B\":\"0\"}}", read_holder);
  ASSERT_TRUE(holder) << holder.error().to_string();
  std::string order;
  for (const auto& [name, value] : holder->files) order += name + "=" + value + ";";
  EXPECT_EQ(order, "B=0;a=1;b=2;\xC3\xA9=4;");

  const Result<Holder> repeated =
      read_json<Holder>(R"({"big":0,"items":[],"files":{"a\n":"1","a\n":"2"}})", read_holder);
  ASSERT_FALSE(repeated);
  // The repeated key is quoted as a JSON string literal, so its line feed shows as \n in the
  // fault.
  EXPECT_EQ(repeated.error().to_string(), R"(duplicate key "a\n")");

  const Result<Holder> as_array = read_json<Holder>(R"({"big":0,"items":[],"files":[]})", read_holder);
  ASSERT_FALSE(as_array);
  EXPECT_EQ(as_array.error().to_string(), "invalid type: array, expected an object");
}

// Adapts read_variant, which returns the index, to the (JsonReader&, T&) form that read_json
// expects. On failure index keeps its value.
Result<void> read_choice(JsonReader& in, std::size_t& index) {
  Result<std::size_t> choice = in.read_variant({"replace", "seed", "other"});
  if (!choice) return std::move(choice).error();
  index = *choice;
  return ok();
}

TEST(JsonReader, ReadsVariantsByExactText) {
  // The fault lists every name quoted, joined with ", " and a last " or ".
  const std::string expected = R"(expected "replace", "seed" or "other")";
  struct VariantCase {
    std::string text;
    std::string outcome;
  };
  const VariantCase cases[] = {
      {R"("replace")", "0"},
      {R"("other")", "2"},
      {R"("Replace")", R"(unknown variant "Replace", )" + expected},
      {R"("seed ")", R"(unknown variant "seed ", )" + expected},
      {R"("")", R"(unknown variant "", )" + expected},
      {"\"" + repeat("\\u00e9", 40) + "\"", "unknown variant \"" + repeat("\xC3\xA9", 32) + "\"..., " + expected},
      {R"(1)", "invalid type: integer, " + expected},
  };
  for (const VariantCase& c : cases) {
    const Result<std::size_t> read = read_json<std::size_t>(c.text, read_choice);
    EXPECT_EQ(read ? std::to_string(*read) : read.error().to_string(), c.outcome) << c.text;
  }
}

}  // namespace
}  // namespace kvr
