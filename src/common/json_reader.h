// Strict reading of JSON documents from outside the program (the server's manifest) and from the tool's own files.
//
// Reading happens in two steps. JsonDocument::parse checks the syntax and turns the bytes into a flat list of tokens,
// without building a tree, so neither parsing nor destruction recurses; it enforces the rules that hold for every
// document: exactly one value with only JSON white space (space, tab, line feed, carriage return) around it, no
// byte-order mark, strings that are valid UTF-8 once unescaped, and at most kMaxJsonDepth nested containers.
// JsonReader then pulls typed values from those tokens in document order: records (described by a list of
// JsonMember), arrays, maps, optional values, unsigned integers of a given width, strings and fixed string choices.
//
// Every fault is an Error holding one short English description such as "missing field `mode`" or
// "invalid type: string, expected u32"; callers put their own message in front of it.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"

namespace kvr {

// Containers (objects and arrays) nested deeper than this are refused with "recursion limit exceeded".
inline constexpr std::size_t kMaxJsonDepth = 128;

// The syntax-checked tokens of one JSON document. Holds copies of the decoded strings; does not refer to the bytes
// it was parsed from.
class JsonDocument {
 public:
  enum class Kind : std::uint8_t {
    kBeginObject,
    kEndObject,
    kBeginArray,
    kEndArray,
    kKey,
    kString,
    kUnsigned,    // a non-negative integer that fits 64 bits
    kNegative,    // an integer written with a minus sign, -0 included
    kBigInteger,  // an integer without fraction or exponent beyond the 64-bit range, either sign
    kFloat,       // a number with a fraction or an exponent
    kBoolean,
    kNull,
  };

  struct Token {
    // kBeginObject/kBeginArray: index of the matching end token; kKey/kString: offset into strings_;
    // kUnsigned, kBoolean: the value; kNegative: the value as two's complement.
    std::uint64_t payload;
    std::uint32_t length;  // kKey/kString: length in bytes
    Kind kind;
  };

  // Checks `bytes` and returns its tokens. Faults: the syntax error with its line and column (for example
  // "trailing characters at line 1 column 4"), "byte-order mark at line 1 column 1", "invalid UTF-8 in a string",
  // "recursion limit exceeded".
  static Result<JsonDocument> parse(std::string_view bytes);

  const std::vector<Token>& tokens() const { return tokens_; }
  std::string_view text(const Token& token) const {
    return std::string_view(strings_).substr(token.payload, token.length);
  }

 private:
  std::vector<Token> tokens_;
  std::string strings_;  // the decoded text of every key and string, one after the other
};

class JsonReader;

// One member of a record: its name, how to read its value, and whether the object form may leave it out.
struct JsonMember {
  std::string_view name;
  std::function<Result<void>(JsonReader&)> read;
  bool required = true;
};

// Pulls values from a JsonDocument, front to back. Each read consumes exactly one value or fails; after a failure the
// reader's position is unspecified and the reading should stop. The document must outlive the reader.
class JsonReader {
 public:
  explicit JsonReader(const JsonDocument& document) : document_(document) {}

  // True when the next value is null; consumes nothing.
  bool next_is_null() const;

  // Skips the next value, whatever it is.
  void skip();

  Result<void> read(std::string& out);
  Result<void> read(bool& out);

  // An integer without sign, fraction or exponent that fits U ("u32" for std::uint32_t in the descriptions).
  template <std::unsigned_integral U>
  requires(!std::same_as<U, bool>) Result<void> read(U& out);

  // A value read by `read_value(JsonReader&, T&)`.
  template <typename T, typename F>
  Result<void> read(T& out, F&& read_value) {
    return std::forward<F>(read_value)(*this, out);
  }

  // An array; each element read by `read_element(JsonReader&, T&)` or by read(T&).
  template <typename T, typename F>
  Result<void> read(std::vector<T>& out, F&& read_element);
  template <typename T>
  Result<void> read(std::vector<T>& out) {
    return read(out, [](JsonReader& in, T& element) { return in.read(element); });
  }

  // null, or a value read by `read_value(JsonReader&, T&)` or by read(T&).
  template <typename T, typename F>
  Result<void> read(std::optional<T>& out, F&& read_value);
  template <typename T>
  Result<void> read(std::optional<T>& out) {
    return read(out, [](JsonReader& in, T& value) { return in.read(value); });
  }

  // An object used as a map from member names to values; a name that occurs twice is "duplicate key `name`". The
  // map's order is its own (std::string compares bytes as unsigned values).
  template <typename T, typename F>
  Result<void> read(std::map<std::string, T>& out, F&& read_value);
  template <typename T>
  Result<void> read(std::map<std::string, T>& out) {
    return read(out, [](JsonReader& in, T& value) { return in.read(value); });
  }

  // A record: either an object whose members are matched to `members` by name (other members skipped whatever
  // their value; "duplicate field `x`" when a listed member occurs twice, "missing field `x`" for the first required
  // member absent, in list order), or an array holding exactly one value per member in list order ("invalid length
  // N, expected M elements"). `record_name` names the record in type faults. An optional member that is absent is not
  // read, so its field keeps the value it had.
  Result<void> read_record(std::string_view record_name, std::initializer_list<JsonMember> members);

  // A string that must equal one of `names` exactly; returns its index in the list. Fault:
  // unknown variant "text", expected "a" or "b".
  Result<std::size_t> read_variant(std::initializer_list<std::string_view> names);

 private:
  using Token = JsonDocument::Token;
  using Kind = JsonDocument::Kind;

  // The token at the reading position; past the end of the document (a caller reading more than its one value), a
  // closing token that no read accepts.
  const Token& peek() const;
  const Token& next();

  // Consumes the opening bracket of a container, or fails with an invalid-type fault naming `expected`.
  Result<void> enter(Kind begin, std::string_view expected);
  // Consumes the closing token when it comes next and returns true; false while values remain.
  bool leave(Kind end);
  // The member name that comes next in an object.
  std::string_view take_key();
  Result<void> read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view type_name);
  Result<void> duplicate_key(std::string_view key) const;

  const JsonDocument& document_;
  std::size_t position_ = 0;
};

// The description of a member for read_record: its name and the field it is read into, with read(T&) or with
// `read_value(JsonReader&, T&)`. The field must outlive the read_record call.
template <typename T>
JsonMember json_member(std::string_view name, T& field) {
  return {name, [&field](JsonReader& in) { return in.read(field); }, true};
}
template <typename T, typename F>
JsonMember json_member(std::string_view name, T& field, F read_value) {
  return {name, [&field, read_value](JsonReader& in) { return in.read(field, read_value); }, true};
}

// A member that may be absent from the object form; when present it may also be null.
template <typename T>
JsonMember json_optional_member(std::string_view name, std::optional<T>& field) {
  return {name, [&field](JsonReader& in) { return in.read(field); }, false};
}
template <typename T, typename F>
JsonMember json_optional_member(std::string_view name, std::optional<T>& field, F read_value) {
  return {name, [&field, read_value](JsonReader& in) { return in.read(field, read_value); }, false};
}

// Parses `bytes` and reads its one value into a value-initialized T with `read_value(JsonReader&, T&)`.
template <typename T, typename F>
Result<T> read_json(std::string_view bytes, F&& read_value) {
  Result<JsonDocument> document = JsonDocument::parse(bytes);
  if (!document) return std::move(document).error();
  JsonReader in(*document);
  T value{};
  if (Result<void> read = std::forward<F>(read_value)(in, value); !read) return std::move(read).error();
  return value;
}

// Text from a document for a fault description: as a JSON string literal, so that control characters stay visible,
// and cut after 64 bytes (a whole character kept) with "..." after the closing quote.
std::string quote_for_fault(std::string_view text);

template <std::unsigned_integral U>
requires(!std::same_as<U, bool>) Result<void> JsonReader::read(U& out) {
  static const std::string type_name = "u" + std::to_string(std::numeric_limits<U>::digits);
  std::uint64_t value = 0;
  if (Result<void> read = read_unsigned(value, std::numeric_limits<U>::max(), type_name); !read) return read;
  out = static_cast<U>(value);
  return ok();
}

template <typename T, typename F>
Result<void> JsonReader::read(std::vector<T>& out, F&& read_element) {
  if (Result<void> entered = enter(Kind::kBeginArray, "an array"); !entered) return entered;
  out.clear();
  while (!leave(Kind::kEndArray)) {
    T element{};
    if (Result<void> read = read_element(*this, element); !read) return read;
    out.push_back(std::move(element));
  }
  return ok();
}

template <typename T, typename F>
Result<void> JsonReader::read(std::optional<T>& out, F&& read_value) {
  if (next_is_null()) {
    skip();
    out.reset();
    return ok();
  }
  T value{};
  if (Result<void> read = std::forward<F>(read_value)(*this, value); !read) return read;
  out = std::move(value);
  return ok();
}

template <typename T, typename F>
Result<void> JsonReader::read(std::map<std::string, T>& out, F&& read_value) {
  if (Result<void> entered = enter(Kind::kBeginObject, "an object"); !entered) return entered;
  out.clear();
  while (!leave(Kind::kEndObject)) {
    const std::string_view key = take_key();
    T value{};
    if (Result<void> read = read_value(*this, value); !read) return read;
    if (!out.emplace(std::string(key), std::move(value)).second) return duplicate_key(key);
  }
  return ok();
}

}  // namespace kvr
