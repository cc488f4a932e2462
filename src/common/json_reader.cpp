// nlohmann/json is used only through its SAX interface: its parser keeps its own nesting state in a vector rather than
// on the call stack, and the events are stored flat, so no input can make the program recurse. The library checks
// the syntax (and already refuses ill-formed UTF-8 and unpaired surrogate escapes); the collector below enforces the
// rest of the rules itself rather than relying on the library's choices.
#include "common/json_reader.h"

#include <algorithm>
#include <exception>

#include <nlohmann/json.hpp>

#include "common/json_writer.h"
#include "common/utf8.h"

namespace kvr {
namespace {

using Kind = JsonDocument::Kind;
using Token = JsonDocument::Token;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The library's exception id for a number that does not fit a double.
constexpr int kNumberOverflow = 406;

// "line L column C" of the byte that nlohmann reports as the last one read (1-based; one past the end at the end of
// the input).
std::string position_text(std::string_view bytes, std::size_t byte) {
  const std::size_t index = std::min(byte == 0 ? 0 : byte - 1, bytes.size());
  const std::string_view before = bytes.substr(0, index);
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t last_break = before.rfind('\n');
  const std::size_t column = index - (last_break == std::string_view::npos ? 0 : last_break + 1) + 1;
  return "line " + std::to_string(line) + " column " + std::to_string(column);
}

// nlohmann's message without its "[json.exception...] parse error at ...: " prefix and without the "last read"
// excerpt of the input, which may hold any bytes. What stays is the library's fixed wording, kept to printable ASCII.
std::string syntax_fault(const std::string& what) {
  std::string message = what;
  if (const std::size_t start = message.find("syntax error"); start != std::string::npos) {
    message.erase(0, start);
  } else {
    message = "syntax error";
  }
  if (const std::size_t excerpt = message.find("; last read: '"); excerpt != std::string::npos) {
    const std::size_t expected = message.rfind("'; expected ");
    std::string tail = expected != std::string::npos && expected > excerpt ? message.substr(expected + 1) : "";
    message.erase(excerpt);
    message += tail;
  }
  for (char& c : message) {
    if (c < 0x20 || c > 0x7E) c = '?';
  }
  return message;
}

// Receives the parser's events and stores them as tokens, enforcing the depth limit and the UTF-8 rule.
class Collector final : public nlohmann::json_sax<nlohmann::json> {
 public:
  // `bytes`: the whole document, for positions; `parsed`: how many of its bytes the library is given.
  Collector(std::string_view bytes, std::size_t parsed) : bytes_(bytes), parsed_(parsed) {}

  bool null() override { return scalar({0, 0, Kind::kNull}); }
  bool boolean(bool value) override { return scalar({value ? 1u : 0u, 0, Kind::kBoolean}); }
  bool number_integer(number_integer_t value) override {
    // The parser reports through this call only numbers written with a minus sign.
    return scalar({static_cast<std::uint64_t>(value), 0, Kind::kNegative});
  }
  bool number_unsigned(number_unsigned_t value) override { return scalar({value, 0, Kind::kUnsigned}); }
  bool number_float(number_float_t, const string_t& text) override {
    // An integer beyond 64 bits arrives here too; its text tells it apart from a true fraction or exponent.
    const bool integer_form = text.find_first_of(".eE") == string_t::npos;
    return scalar({0, 0, integer_form ? Kind::kBigInteger : Kind::kFloat});
  }
  bool string(string_t& value) override { return text(Kind::kString, value) && completed(); }
  bool binary(binary_t&) override { return fail("unexpected binary value"); }
  bool key(string_t& name) override { return text(Kind::kKey, name); }

  bool start_object(std::size_t) override { return open(Kind::kBeginObject); }
  bool end_object() override { return close(Kind::kEndObject); }
  bool start_array(std::size_t) override { return open(Kind::kBeginArray); }
  bool end_array() override { return close(Kind::kEndArray); }

  bool parse_error(std::size_t position, const std::string& last_token,
                   const nlohmann::detail::exception& error) override {
    // In strict mode the library reports anything after a complete value as a syntax error of its own.
    if (value_complete_) return fail("trailing characters at " + position_text(bytes_, position));
    // A number beyond the range of a double (1e400, or an integer of hundreds of digits) is well-formed JSON that the
    // library cannot hold; it says so with its out_of_range error 406. Reported at the number's first byte.
    if (error.id == kNumberOverflow) {
      const std::size_t start = position >= last_token.size() ? position - last_token.size() + 1 : position;
      return fail("number out of range at " + position_text(bytes_, start));
    }
    // The library stopped at the end of what it was given, which is a NUL byte when it was not given everything.
    if (position > parsed_ && parsed_ < bytes_.size()) return fail(nul_fault());
    return fail(syntax_fault(error.what()) + " at " + position_text(bytes_, position));
  }

  // The fault for the NUL byte that ends what the library parsed.
  std::string nul_fault() const {
    const std::string where = position_text(bytes_, parsed_ + 1);
    return value_complete_ ? "trailing characters at " + where : "unexpected NUL byte at " + where;
  }

  const std::string& fault() const { return fault_; }
  std::vector<Token> take_tokens() { return std::move(tokens_); }
  std::string take_strings() { return std::move(strings_); }

 private:
  bool fail(std::string description) {
    if (fault_.empty()) fault_ = std::move(description);
    return false;
  }

  bool completed() {
    if (open_.empty()) value_complete_ = true;
    return true;
  }

  bool scalar(Token token) {
    tokens_.push_back(token);
    return completed();
  }

  bool text(Kind kind, const string_t& value) {
    // Unescaping can make text that the lexer never saw as bytes (a lone "\ud800", for one); check the result.
    if (!is_valid_utf8(value)) return fail("invalid UTF-8 in a string");
    if (value.size() > std::numeric_limits<std::uint32_t>::max()) return fail("string too long");
    tokens_.push_back({strings_.size(), static_cast<std::uint32_t>(value.size()), kind});
    strings_ += value;
    return true;
  }

  bool open(Kind kind) {
    if (open_.size() == kMaxJsonDepth) return fail("recursion limit exceeded");
    open_.push_back(tokens_.size());
    tokens_.push_back({0, 0, kind});
    return true;
  }

  bool close(Kind kind) {
    tokens_[open_.back()].payload = tokens_.size();
    open_.pop_back();
    tokens_.push_back({0, 0, kind});
    return completed();
  }

  std::string_view bytes_;
  std::size_t parsed_;
  std::vector<Token> tokens_;
  std::string strings_;
  std::vector<std::size_t> open_;  // indexes of the begin tokens of the containers not yet closed
  bool value_complete_ = false;    // the one top-level value has ended; anything more is trailing
  std::string fault_;
};

std::string_view kind_name(Kind kind) {
  switch (kind) {
    case Kind::kBeginObject:
      return "object";
    case Kind::kBeginArray:
      return "array";
    case Kind::kString:
      return "string";
    case Kind::kUnsigned:
      return "integer";
    case Kind::kNegative:
      return "negative integer";
    case Kind::kBigInteger:
      return "integer";
    case Kind::kFloat:
      return "floating point number";
    case Kind::kBoolean:
      return "boolean";
    case Kind::kNull:
      return "null";
    case Kind::kEndObject:
    case Kind::kEndArray:
    case Kind::kKey:
      break;
  }
  return "token";
}

Error invalid_type(Kind found, std::string_view expected) {
  return Error("invalid type: " + std::string(kind_name(found)) + ", expected " + std::string(expected));
}

}  // namespace

Result<JsonDocument> JsonDocument::parse(std::string_view bytes) {
  // The library would skip a byte-order mark silently; it is not JSON white space.
  if (bytes.starts_with(kByteOrderMark)) return Error("byte-order mark at line 1 column 1");
  // The library takes a NUL byte outside a string for the end of the input and would accept "{}\0x"; no JSON text
  // holds a raw NUL byte, so the library is given only the bytes before the first one, and the NUL is the fault.
  const std::size_t parsed = std::min(bytes.find('\0'), bytes.size());
  Collector collector(bytes, parsed);
  bool accepted = false;
  try {
    accepted = nlohmann::json::sax_parse(bytes.data(), bytes.data() + parsed, &collector);
  } catch (const nlohmann::json::exception& error) {
    return Error(syntax_fault(error.what()));
  }
  if (!accepted) return Error(collector.fault().empty() ? "syntax error" : collector.fault());
  if (parsed < bytes.size()) return Error(collector.nul_fault());
  JsonDocument document;
  document.tokens_ = collector.take_tokens();
  document.strings_ = collector.take_strings();
  return document;
}

std::string quote_for_fault(std::string_view text) {
  constexpr std::size_t kMaxBytes = 64;
  std::size_t cut = 0;
  while (cut < text.size()) {
    const auto decoded = decode_utf8(text, cut);
    const std::size_t length = decoded ? decoded->length : 1;
    if (cut + length > kMaxBytes) break;
    cut += length;
  }
  std::string out;
  append_json_string(out, text.substr(0, cut));
  if (cut < text.size()) out += "...";
  return out;
}

const JsonDocument::Token& JsonReader::peek() const {
  static constexpr Token kPastTheEnd{0, 0, Kind::kEndArray};
  const std::vector<Token>& tokens = document_.tokens();
  return position_ < tokens.size() ? tokens[position_] : kPastTheEnd;
}

const JsonDocument::Token& JsonReader::next() {
  const Token& token = peek();
  if (position_ < document_.tokens().size()) ++position_;
  return token;
}

bool JsonReader::next_is_null() const { return peek().kind == Kind::kNull; }

void JsonReader::skip() {
  const Token& token = next();
  // A container's begin token knows where it ends, so skipping needs neither recursion nor a count.
  if (token.kind == Kind::kBeginObject || token.kind == Kind::kBeginArray) position_ = token.payload + 1;
}

Result<void> JsonReader::read(std::string& out) {
  const Token& token = next();
  if (token.kind != Kind::kString) return invalid_type(token.kind, "a string");
  out = document_.text(token);
  return ok();
}

Result<void> JsonReader::read(bool& out) {
  const Token& token = next();
  if (token.kind != Kind::kBoolean) return invalid_type(token.kind, "a boolean");
  out = token.payload != 0;
  return ok();
}

Result<void> JsonReader::read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view type_name) {
  const Token& token = next();
  const std::string expected = ", expected " + std::string(type_name);
  switch (token.kind) {
    case Kind::kUnsigned:
      if (token.payload > max) {
        return Error("invalid value: integer `" + std::to_string(token.payload) + "`" + expected);
      }
      out = token.payload;
      return ok();
    case Kind::kNegative:
      return Error("invalid value: integer `-" + std::to_string(0 - token.payload) + "`" + expected);
    case Kind::kBigInteger:
      return Error("invalid value: integer out of range" + expected);
    default:
      return invalid_type(token.kind, type_name);
  }
}

Result<std::size_t> JsonReader::read_variant(std::initializer_list<std::string_view> names) {
  std::string expected;
  std::size_t index = 0;
  for (const std::string_view name : names) {
    if (index > 0) expected += index + 1 == names.size() ? " or " : ", ";
    append_json_string(expected, name);
    ++index;
  }
  const Token& token = next();
  if (token.kind != Kind::kString) return invalid_type(token.kind, expected);
  const std::string_view text = document_.text(token);
  const auto found = std::find(names.begin(), names.end(), text);
  if (found == names.end()) return Error("unknown variant " + quote_for_fault(text) + ", expected " + expected);
  return static_cast<std::size_t>(found - names.begin());
}

Result<void> JsonReader::enter(Kind begin, std::string_view expected) {
  const Token& token = next();
  if (token.kind != begin) return invalid_type(token.kind, expected);
  return ok();
}

bool JsonReader::leave(Kind end) {
  if (position_ >= document_.tokens().size()) return true;
  if (peek().kind != end) return false;
  ++position_;
  return true;
}

std::string_view JsonReader::take_key() { return document_.text(next()); }

Result<void> JsonReader::duplicate_key(std::string_view key) const {
  return Error("duplicate key " + quote_for_fault(key));
}

Result<void> JsonReader::read_record(std::string_view record_name, std::initializer_list<JsonMember> members) {
  const Kind kind = peek().kind;
  if (kind == Kind::kBeginArray) {
    ++position_;
    std::size_t count = 0;
    for (const JsonMember& member : members) {
      if (leave(Kind::kEndArray)) break;
      if (Result<void> read = member.read(*this); !read) return read;
      ++count;
    }
    if (count == members.size()) {
      while (!leave(Kind::kEndArray)) {
        skip();
        ++count;
      }
    }
    if (count != members.size()) {
      return Error("invalid length " + std::to_string(count) + ", expected " + std::to_string(members.size()) +
                   " elements");
    }
    return ok();
  }
  if (kind != Kind::kBeginObject) return invalid_type(next().kind, record_name);
  ++position_;
  std::vector<bool> seen(members.size(), false);
  while (!leave(Kind::kEndObject)) {
    const std::string_view key = take_key();
    const auto member =
        std::find_if(members.begin(), members.end(), [&](const JsonMember& m) { return m.name == key; });
    if (member == members.end()) {
      skip();
      continue;
    }
    const auto index = static_cast<std::size_t>(member - members.begin());
    if (seen[index]) return Error("duplicate field `" + std::string(member->name) + "`");
    seen[index] = true;
    if (Result<void> read = member->read(*this); !read) return read;
  }
  std::size_t index = 0;
  for (const JsonMember& member : members) {
    if (member.required && !seen[index]) return Error("missing field `" + std::string(member.name) + "`");
    ++index;
  }
  return ok();
}

}  // namespace kvr
