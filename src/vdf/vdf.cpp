#include "vdf/vdf.h"

#include <optional>
#include <string>
#include <utility>

#include "common/safe_text.h"
#include "common/unicode.h"
#include "common/utf8.h"

namespace kvr {
namespace {

// Only these four are skipped between tokens; other white space starts a bare token.
bool is_skipped(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

class Tokenizer {
 public:
  explicit Tokenizer(std::string_view text) : text_(text) {}

  Result<std::vector<VdfToken>> run() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (is_skipped(c)) {
        ++pos_;
      } else if (c == '/' && next_is('*')) {
        // The search starts after "/*", so "/*/" does not close itself while "/**/" does.
        const std::size_t end = text_.find("*/", pos_ + 2);
        if (end == std::string_view::npos) return Error("unterminated block comment");
        pos_ = end + 2;
      } else if (c == '/' && next_is('/')) {
        const std::size_t end = text_.find('\n', pos_ + 2);
        pos_ = end == std::string_view::npos ? text_.size() : end + 1;
      } else if (c == '{' || c == '}') {
        tokens_.push_back({c == '{' ? VdfToken::Kind::kOpenBrace : VdfToken::Kind::kCloseBrace, {}});
        ++pos_;
      } else if (c == '"') {
        Result<void> quoted = read_quoted();
        if (!quoted) return quoted.error();
      } else {
        read_bare();
      }
    }
    return std::move(tokens_);
  }

 private:
  bool next_is(char c) const { return pos_ + 1 < text_.size() && text_[pos_ + 1] == c; }

  // The quote and the backslash are ASCII, and no byte of a multi-byte UTF-8 character is, so the string can be
  // read byte by byte.
  Result<void> read_quoted() {
    std::string text;
    ++pos_;
    while (pos_ < text_.size()) {
      const char c = text_[pos_++];
      if (c == '"') {
        tokens_.push_back({VdfToken::Kind::kString, std::move(text)});
        return ok();
      }
      if (c != '\\') {
        text += c;
        continue;
      }
      if (pos_ == text_.size()) return Error("unterminated escape sequence");
      const char escaped = text_[pos_++];
      switch (escaped) {
        case '"':
        case '\\':
          text += escaped;
          break;
        case 'n':
          text += '\n';
          break;
        case 'r':
          text += '\r';
          break;
        case 't':
          text += '\t';
          break;
        default:
          // Steam writes paths with doubled backslashes, but a single one before a letter stays as written.
          text += '\\';
          text += escaped;
          break;
      }
    }
    return Error("unterminated quoted string");
  }

  // The first character is taken whatever it is: a white-space character that is not skipped between tokens begins
  // a bare token of its own.
  void read_bare() {
    const std::size_t start = pos_;
    pos_ += character_length();
    while (pos_ < text_.size() && !ends_bare_token()) pos_ += character_length();
    tokens_.push_back({VdfToken::Kind::kString, std::string(text_.substr(start, pos_ - start))});
  }

  bool ends_bare_token() const {
    const char c = text_[pos_];
    if (c == '{' || c == '}') return true;
    const std::optional<DecodedChar> decoded = decode_utf8(text_, pos_);
    return decoded && is_white_space(decoded->code_point);
  }

  // A byte that does not begin a well-formed character counts as one character.
  std::size_t character_length() const {
    const std::optional<DecodedChar> decoded = decode_utf8(text_, pos_);
    return decoded ? decoded->length : 1;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::vector<VdfToken> tokens_;
};

class Parser {
 public:
  explicit Parser(std::vector<VdfToken> tokens) : tokens_(std::move(tokens)) {}

  Result<VdfObject> parse_root() { return parse_members(0); }

 private:
  // The members of the object at `depth` (0 for the root), up to its closing brace or, for the root, the end.
  Result<VdfObject> parse_members(std::size_t depth) {
    VdfObject object;
    for (;;) {
      if (pos_ == tokens_.size()) {
        if (depth > 0) return Error("unterminated object");
        return object;
      }
      VdfToken& key = tokens_[pos_];
      if (key.kind == VdfToken::Kind::kCloseBrace) {
        if (depth == 0) return Error("unexpected closing brace");
        ++pos_;
        return object;
      }
      if (key.kind == VdfToken::Kind::kOpenBrace) return Error("object key missing before opening brace");
      ++pos_;
      if (pos_ == tokens_.size() || tokens_[pos_].kind == VdfToken::Kind::kCloseBrace) {
        return Error("missing value for key '" + safe_text(key.text) + "'");
      }
      VdfToken& value = tokens_[pos_++];
      if (value.kind == VdfToken::Kind::kString) {
        object.insert_or_assign(std::move(key.text), VdfValue{std::move(value.text)});
        continue;
      }
      if (depth == kMaxVdfDepth) {
        return Error("objects nested deeper than " + std::to_string(kMaxVdfDepth) + " levels");
      }
      Result<VdfObject> nested = parse_members(depth + 1);
      if (!nested) return nested.error();
      object.insert_or_assign(std::move(key.text), VdfValue{std::move(*nested)});
    }
  }

  std::vector<VdfToken> tokens_;
  std::size_t pos_ = 0;
};

}  // namespace

Result<std::vector<VdfToken>> tokenize_vdf(std::string_view text) { return Tokenizer(text).run(); }

Result<VdfObject> parse_vdf(std::string_view text) {
  Result<std::vector<VdfToken>> tokens = tokenize_vdf(text);
  if (!tokens) return tokens.error();
  return Parser(std::move(*tokens)).parse_root();
}

}  // namespace kvr
