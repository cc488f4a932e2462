/*
 * Produces JSON text one call at a time into out_. A stack of levels records, for each open
 * container, whether it is an object and whether it already holds an item, so the comma and, in
 * the indented style, the line break and indentation of two spaces per level go in front of each
 * item. In an object, key writes the separator and sets after_key_ so that the value which follows
 * adds none. Strings are escaped by append_json_string.
 */
#include "common/json_writer.h"

#include <cassert>
#include <charconv>

#include "common/utf8.h"

namespace kvr {
namespace {

void append_control_escape(std::string& out, unsigned char byte) {
  switch (byte) {
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default:
      break;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u00";
  out += kHex[byte >> 4];
  out += kHex[byte & 0x0F];
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    // ASCII is handled byte by byte: controls are escaped, quote and backslash get a backslash,
    // and everything else is copied.
    if (byte < 0x80) {
      if (byte < 0x20) {
        append_control_escape(out, byte);
      } else if (byte == '"' || byte == '\\') {
        out += '\\';
        out += static_cast<char>(byte);
      } else {
        out += static_cast<char>(byte);
      }
      ++pos;
      continue;
    }
    // A sequence that decode_utf8 accepts is copied whole. Otherwise only the one byte is replaced
    // with kReplacementCharacter and the scan resumes at the next byte, so the output stays valid
    // UTF-8.
    if (const auto decoded = decode_utf8(text, pos)) {
      out.append(text.substr(pos, decoded->length));
      pos += decoded->length;
    } else {
      append_utf8(out, kReplacementCharacter);
      ++pos;
    }
  }
  out += '"';
}

void JsonWriter::new_line(std::size_t depth) {
  out_ += '\n';
  out_.append(2 * depth, ' ');
}

// A value right after a key already has its separator from key, so this only clears the flag. At
// the top level nothing goes in front of the value, and the assertion allows a top-level value
// only while out_ is still empty.
void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  assert(levels_.empty() ? out_.empty() : !levels_.back().is_object);
  if (levels_.empty()) return;
  Level& level = levels_.back();
  if (level.has_items) out_ += ',';
  level.has_items = true;
  if (style_ == JsonStyle::kIndented) new_line(levels_.size());
}

void JsonWriter::key(std::string_view name) {
  assert(!levels_.empty() && levels_.back().is_object && !after_key_);
  Level& level = levels_.back();
  if (level.has_items) out_ += ',';
  level.has_items = true;
  if (style_ == JsonStyle::kIndented) new_line(levels_.size());
  append_json_string(out_, name);
  out_ += style_ == JsonStyle::kIndented ? ": " : ":";
  after_key_ = true;
}

void JsonWriter::begin_object() {
  before_value();
  out_ += '{';
  levels_.push_back({true, false});
}

void JsonWriter::begin_array() {
  before_value();
  out_ += '[';
  levels_.push_back({false, false});
}

// The level is popped before the line break, so the closing bracket is indented one level less
// than the items it closes.
void JsonWriter::close(char bracket, bool is_object) {
  assert(!levels_.empty() && levels_.back().is_object == is_object && !after_key_);
  (void)is_object;
  const bool had_items = levels_.back().has_items;
  levels_.pop_back();
  // An empty container stays on the line of its opening bracket: "{}" or "[]".
  if (had_items && style_ == JsonStyle::kIndented) new_line(levels_.size());
  out_ += bracket;
}

void JsonWriter::end_object() { close('}', true); }

void JsonWriter::end_array() { close(']', false); }

void JsonWriter::string(std::string_view text) {
  before_value();
  append_json_string(out_, text);
}

void JsonWriter::number(std::uint64_t value) {
  before_value();
  char digits[20];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out_.append(digits, result.ptr);
}

void JsonWriter::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}

void JsonWriter::null() {
  before_value();
  out_ += "null";
}

}  // namespace kvr
