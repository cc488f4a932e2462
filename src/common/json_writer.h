// Writes JSON text: compact (no white space at all) or indented by two spaces per level, the format of the tool's own
// files. The writer emits events in the order it is given them, so member order is the caller's declared order; it
// never sorts, and it never writes a line break after the last closing brace or bracket.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kvr {

enum class JsonStyle {
  kCompact,   // no white space between tokens
  kIndented,  // one member or element per line, two spaces per level, ": " after a member name
};

// Appends `text` to `out` as a JSON string literal with its quotes. `"`, `\` and the control characters U+0000-U+001F
// are escaped (\b \f \n \r \t or \u00XX); everything else, non-ASCII included, is copied as UTF-8. Precondition:
// `text` is valid UTF-8; each ill-formed sequence is written as U+FFFD so that the output is always valid JSON.
void append_json_string(std::string& out, std::string_view text);

// Builds one JSON document in memory. Preconditions (checked only by assertions): inside an object every value is
// preceded by key(); every begin has its end; exactly one top-level value.
class JsonWriter {
 public:
  explicit JsonWriter(JsonStyle style) : style_(style) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();

  // The name of the next member of the current object.
  void key(std::string_view name);

  void string(std::string_view text);
  void number(std::uint64_t value);
  void boolean(bool value);
  void null();

  // The text written so far; complete once every container is closed.
  const std::string& text() const { return out_; }
  std::string take() && { return std::move(out_); }

 private:
  struct Level {
    bool is_object;
    bool has_items;
  };

  // Writes what separates the previous item from the value about to be written: a comma and, when indented, a line
  // break and the indentation. Does nothing after key(), which has already placed the value.
  void before_value();
  void close(char bracket, bool is_object);
  void new_line(std::size_t depth);

  JsonStyle style_;
  std::string out_;
  std::vector<Level> levels_;
  bool after_key_ = false;  // a member name has been written and awaits its value
};

}  // namespace kvr
