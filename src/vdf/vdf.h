// Steam's key-value text format (VDF), as in libraryfolders.vdf and the appmanifest_<id>.acf files: the whole text is
// read into a tree of objects and texts. Strict about structure, lenient about the characters of a bare token.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/error.h"

namespace kvr {

// How many objects may be nested inside one another below the root. Steam's files use four or five levels; the bound
// keeps a text of nested braces from exhausting the stack of the recursive parser.
inline constexpr std::size_t kMaxVdfDepth = 64;

// One token of the first pass. Quoted and bare strings are not told apart once read.
struct VdfToken {
  enum class Kind { kString, kOpenBrace, kCloseBrace };
  Kind kind = Kind::kString;
  std::string text;  // the unescaped text of a string; empty for a brace

  friend bool operator==(const VdfToken&, const VdfToken&) = default;
};

struct VdfValue;

// Members with unique keys, in the byte order of the keys. Lookups are exact: case-sensitive, nothing trimmed.
using VdfObject = std::map<std::string, VdfValue, std::less<>>;

// A text or an object.
struct VdfValue {
  std::variant<std::string, VdfObject> content;

  // The text, or nullptr when the value is an object.
  const std::string* text() const { return std::get_if<std::string>(&content); }
  // The object, or nullptr when the value is a text.
  const VdfObject* object() const { return std::get_if<VdfObject>(&content); }

  friend bool operator==(const VdfValue&, const VdfValue&) = default;
};

// The first pass: `text` as a list of tokens. Fails with "unterminated block comment", "unterminated escape sequence"
// or "unterminated quoted string". Bytes that do not form UTF-8 are taken as characters that are not white space.
Result<std::vector<VdfToken>> tokenize_vdf(std::string_view text);

// The root object of `text`, whose top level is a sequence of key-value pairs without braces. A later key replaces an
// earlier one of the same bytes, whatever the kinds of the two values. Fails with a message of tokenize_vdf, or with
// "unterminated object", "object key missing before opening brace", "unexpected closing brace", "missing value for
// key '<key>'" (the key made safe for a message) or "objects nested deeper than 64 levels". No partial tree is
// returned; the caller adds which file it read.
Result<VdfObject> parse_vdf(std::string_view text);

}  // namespace kvr
