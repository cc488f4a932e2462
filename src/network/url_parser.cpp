// The basic URL parser of the WHATWG URL Standard: parse_url, declared in url.h.
#include "network/url.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "common/ascii.h"
#include "common/utf8.h"
#include "network/url_encoding.h"

namespace kvr {
namespace {

constexpr char kEof = '\0';  // stands for the end of input; a real NUL is told apart by position

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool is_single_dot_segment(std::string_view s) { return s == "." || ascii_equal_ignoring_case(s, "%2e"); }

bool is_double_dot_segment(std::string_view s) {
  return s == ".." || ascii_equal_ignoring_case(s, ".%2e") || ascii_equal_ignoring_case(s, "%2e.") ||
         ascii_equal_ignoring_case(s, "%2e%2e");
}

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) { return is_windows_drive_letter(s) && s[1] == ':'; }

bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char third = s[2];
  return third == '/' || third == '\\' || third == '?' || third == '#';
}

bool is_c0_control_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// The standard's pre-processing: leading and trailing C0 controls and spaces go, and so does every tab and newline
// anywhere, so that a URL broken over lines or pasted with a tab still parses.
std::string preprocess(std::string_view input) {
  while (!input.empty() && is_c0_control_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && is_c0_control_or_space(input.back())) input.remove_suffix(1);
  std::string out;
  out.reserve(input.size());
  for (const char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

enum class State {
  kSchemeStart,
  kScheme,
  kNoScheme,
  kSpecialRelativeOrAuthority,
  kPathOrAuthority,
  kRelative,
  kRelativeSlash,
  kSpecialAuthoritySlashes,
  kSpecialAuthorityIgnoreSlashes,
  kAuthority,
  kHost,
  kPort,
  kFile,
  kFileSlash,
  kFileHost,
  kPathStart,
  kPath,
  kOpaquePath,
  kQuery,
  kFragment,
};

}  // namespace

// The basic URL parser without a state override: the URL API's setters are not needed by the tool. Each state
// method is one state of the standard's state machine; `pointer_` may step back by one so that the next state sees
// the same character again, exactly as "decrease pointer by 1" in the standard.
class UrlParser {
 public:
  UrlParser(std::string input, const Url* base) : input_(std::move(input)), base_(base) {}

  Result<Url> run() {
    for (pointer_ = 0;; ++pointer_) {
      Result<void> step = dispatch();
      if (!step) return std::move(step).error();
      if (pointer_ >= static_cast<std::ptrdiff_t>(input_.size())) break;
    }
    return std::move(url_);
  }

 private:
  bool at_end() const { return pointer_ >= static_cast<std::ptrdiff_t>(input_.size()); }
  char c() const { return at_end() ? kEof : input_[static_cast<std::size_t>(pointer_)]; }
  std::string_view remaining() const {
    return at_end() ? std::string_view() : std::string_view(input_).substr(static_cast<std::size_t>(pointer_) + 1);
  }
  std::string_view rest_from_pointer() const {
    return at_end() ? std::string_view() : std::string_view(input_).substr(static_cast<std::size_t>(pointer_));
  }
  bool special() const { return is_special_scheme(url_.scheme_); }
  // "/", or "\" in a special URL: the characters that end a path segment or an authority.
  bool is_slash() const { return !at_end() && (c() == '/' || (special() && c() == '\\')); }
  bool ends_authority() const { return at_end() || is_slash() || c() == '?' || c() == '#'; }

  Result<void> dispatch() {
    switch (state_) {
      case State::kSchemeStart:
        return scheme_start();
      case State::kScheme:
        return scheme();
      case State::kNoScheme:
        return no_scheme();
      case State::kSpecialRelativeOrAuthority:
        return special_relative_or_authority();
      case State::kPathOrAuthority:
        return path_or_authority();
      case State::kRelative:
        return relative();
      case State::kRelativeSlash:
        return relative_slash();
      case State::kSpecialAuthoritySlashes:
        return special_authority_slashes();
      case State::kSpecialAuthorityIgnoreSlashes:
        return special_authority_ignore_slashes();
      case State::kAuthority:
        return authority();
      case State::kHost:
        return host();
      case State::kPort:
        return port();
      case State::kFile:
        return file();
      case State::kFileSlash:
        return file_slash();
      case State::kFileHost:
        return file_host();
      case State::kPathStart:
        return path_start();
      case State::kPath:
        return path();
      case State::kOpaquePath:
        return opaque_path();
      case State::kQuery:
        return query();
      case State::kFragment:
        return fragment();
    }
    return ok();
  }

  Result<void> scheme_start() {
    if (!at_end() && is_ascii_alpha(c())) {
      buffer_ += ascii_lower(c());
      state_ = State::kScheme;
    } else {
      state_ = State::kNoScheme;
      --pointer_;
    }
    return ok();
  }

  Result<void> scheme() {
    if (!at_end() && (is_ascii_alpha(c()) || is_ascii_digit(c()) || c() == '+' || c() == '-' || c() == '.')) {
      buffer_ += ascii_lower(c());
      return ok();
    }
    if (!at_end() && c() == ':') {
      url_.scheme_ = std::move(buffer_);
      buffer_.clear();
      if (url_.scheme_ == "file") {
        state_ = State::kFile;
      } else if (special() && base_ != nullptr && base_->scheme_ == url_.scheme_) {
        state_ = State::kSpecialRelativeOrAuthority;
      } else if (special()) {
        state_ = State::kSpecialAuthoritySlashes;
      } else if (remaining().starts_with('/')) {
        state_ = State::kPathOrAuthority;
        ++pointer_;
      } else {
        url_.opaque_path_ = true;
        url_.path_ = {""};
        state_ = State::kOpaquePath;
      }
      return ok();
    }
    // Not a scheme after all: start over, reading the input as a relative reference.
    buffer_.clear();
    state_ = State::kNoScheme;
    pointer_ = -1;
    return ok();
  }

  Result<void> no_scheme() {
    if (base_ == nullptr) return Error("relative URL without a base");
    if (base_->opaque_path_ && c() != '#') return Error("relative URL against a URL with an opaque path");
    if (base_->opaque_path_) {
      url_.scheme_ = base_->scheme_;
      url_.opaque_path_ = true;
      url_.path_ = base_->path_;
      url_.query_ = base_->query_;
      url_.fragment_ = "";
      state_ = State::kFragment;
    } else if (base_->scheme_ != "file") {
      state_ = State::kRelative;
      --pointer_;
    } else {
      state_ = State::kFile;
      --pointer_;
    }
    return ok();
  }

  Result<void> special_relative_or_authority() {
    if (c() == '/' && !at_end() && remaining().starts_with('/')) {
      state_ = State::kSpecialAuthorityIgnoreSlashes;
      ++pointer_;
    } else {
      state_ = State::kRelative;
      --pointer_;
    }
    return ok();
  }

  Result<void> path_or_authority() {
    if (!at_end() && c() == '/') {
      state_ = State::kAuthority;
    } else {
      state_ = State::kPath;
      --pointer_;
    }
    return ok();
  }

  void copy_authority_from_base() {
    url_.username_ = base_->username_;
    url_.password_ = base_->password_;
    url_.host_ = base_->host_;
    url_.port_ = base_->port_;
  }

  Result<void> relative() {
    url_.scheme_ = base_->scheme_;
    if (is_slash()) {
      state_ = State::kRelativeSlash;
      return ok();
    }
    copy_authority_from_base();
    url_.path_ = base_->path_;
    url_.query_ = base_->query_;
    if (c() == '?' && !at_end()) {
      url_.query_ = "";
      state_ = State::kQuery;
    } else if (c() == '#' && !at_end()) {
      url_.fragment_ = "";
      state_ = State::kFragment;
    } else if (!at_end()) {
      url_.query_.reset();
      shorten_path();
      state_ = State::kPath;
      --pointer_;
    }
    return ok();
  }

  Result<void> relative_slash() {
    if (special() && is_slash()) {
      state_ = State::kSpecialAuthorityIgnoreSlashes;
    } else if (!at_end() && c() == '/') {
      state_ = State::kAuthority;
    } else {
      copy_authority_from_base();
      state_ = State::kPath;
      --pointer_;
    }
    return ok();
  }

  Result<void> special_authority_slashes() {
    if (c() == '/' && !at_end() && remaining().starts_with('/')) {
      state_ = State::kSpecialAuthorityIgnoreSlashes;
      ++pointer_;
    } else {
      state_ = State::kSpecialAuthorityIgnoreSlashes;
      --pointer_;
    }
    return ok();
  }

  Result<void> special_authority_ignore_slashes() {
    if (at_end() || (c() != '/' && c() != '\\')) {
      state_ = State::kAuthority;
      --pointer_;
    }
    return ok();
  }

  Result<void> authority() {
    if (!at_end() && c() == '@') {
      if (at_sign_seen_) buffer_.insert(0, "%40");
      at_sign_seen_ = true;
      for (const char byte : buffer_) {
        if (byte == ':' && !password_token_seen_) {
          password_token_seen_ = true;
          continue;
        }
        append_percent_encoded(password_token_seen_ ? url_.password_ : url_.username_, std::string_view(&byte, 1),
                               EncodeSet::kUserinfo);
      }
      buffer_.clear();
    } else if (ends_authority()) {
      if (at_sign_seen_ && buffer_.empty()) return Error("missing host");
      pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
      buffer_.clear();
      state_ = State::kHost;
    } else {
      buffer_ += c();
    }
    return ok();
  }

  Result<void> host() {
    if (!at_end() && c() == ':' && !inside_brackets_) {
      if (buffer_.empty()) return Error("missing host");
      Result<void> parsed = set_host_from_buffer();
      if (!parsed) return parsed;
      state_ = State::kPort;
    } else if (ends_authority()) {
      --pointer_;
      if (special() && buffer_.empty()) return Error("missing host");
      Result<void> parsed = set_host_from_buffer();
      if (!parsed) return parsed;
      state_ = State::kPathStart;
    } else {
      if (c() == '[') inside_brackets_ = true;
      if (c() == ']') inside_brackets_ = false;
      buffer_ += c();
    }
    return ok();
  }

  Result<void> set_host_from_buffer() {
    Result<Host> parsed = parse_host(buffer_, !special());
    if (!parsed) return std::move(parsed).error();
    url_.host_ = std::move(*parsed);
    buffer_.clear();
    return ok();
  }

  Result<void> port() {
    if (!at_end() && is_ascii_digit(c())) {
      buffer_ += c();
      return ok();
    }
    if (!ends_authority()) return Error("invalid port number");
    if (!buffer_.empty()) {
      std::uint32_t value = 0;
      for (const char digit : buffer_) {
        value = value * 10 + static_cast<std::uint32_t>(digit - '0');
        if (value > 65535) return Error("invalid port number");
      }
      const auto port = static_cast<std::uint16_t>(value);
      if (default_port(url_.scheme_) == port) {
        url_.port_.reset();
      } else {
        url_.port_ = port;
      }
      buffer_.clear();
    }
    state_ = State::kPathStart;
    --pointer_;
    return ok();
  }

  Result<void> file() {
    url_.scheme_ = "file";
    url_.host_ = Host{};
    if (!at_end() && (c() == '/' || c() == '\\')) {
      state_ = State::kFileSlash;
    } else if (base_ != nullptr && base_->scheme_ == "file") {
      url_.host_ = base_->host_;
      url_.path_ = base_->path_;
      url_.query_ = base_->query_;
      if (!at_end() && c() == '?') {
        url_.query_ = "";
        state_ = State::kQuery;
      } else if (!at_end() && c() == '#') {
        url_.fragment_ = "";
        state_ = State::kFragment;
      } else if (!at_end()) {
        url_.query_.reset();
        if (!starts_with_windows_drive_letter(rest_from_pointer())) {
          shorten_path();
        } else {
          url_.path_.clear();
        }
        state_ = State::kPath;
        --pointer_;
      }
    } else {
      state_ = State::kPath;
      --pointer_;
    }
    return ok();
  }

  Result<void> file_slash() {
    if (!at_end() && (c() == '/' || c() == '\\')) {
      state_ = State::kFileHost;
      return ok();
    }
    if (base_ != nullptr && base_->scheme_ == "file") {
      url_.host_ = base_->host_;
      if (!starts_with_windows_drive_letter(rest_from_pointer()) && !base_->path_.empty() &&
          is_normalized_windows_drive_letter(base_->path_[0])) {
        url_.path_.push_back(base_->path_[0]);
      }
    }
    state_ = State::kPath;
    --pointer_;
    return ok();
  }

  Result<void> file_host() {
    if (!at_end() && c() != '/' && c() != '\\' && c() != '?' && c() != '#') {
      buffer_ += c();
      return ok();
    }
    --pointer_;
    if (is_windows_drive_letter(buffer_)) {
      // "file://C:/x" names a drive, not a host: the buffer is kept and becomes the first path segment.
      state_ = State::kPath;
    } else if (buffer_.empty()) {
      url_.host_ = Host{};
      state_ = State::kPathStart;
    } else {
      Result<Host> parsed = parse_host(buffer_, false);
      if (!parsed) return std::move(parsed).error();
      if (parsed->kind == HostKind::kDomain && parsed->name == "localhost") *parsed = Host{};
      url_.host_ = std::move(*parsed);
      buffer_.clear();
      state_ = State::kPathStart;
    }
    return ok();
  }

  Result<void> path_start() {
    if (special()) {
      state_ = State::kPath;
      if (at_end() || (c() != '/' && c() != '\\')) --pointer_;
    } else if (!at_end() && c() == '?') {
      url_.query_ = "";
      state_ = State::kQuery;
    } else if (!at_end() && c() == '#') {
      url_.fragment_ = "";
      state_ = State::kFragment;
    } else if (!at_end()) {
      state_ = State::kPath;
      if (c() != '/') --pointer_;
    }
    return ok();
  }

  Result<void> path() {
    if (!(at_end() || is_slash() || c() == '?' || c() == '#')) {
      append_percent_encoded(buffer_, std::string_view(&input_[static_cast<std::size_t>(pointer_)], 1),
                             EncodeSet::kPath);
      return ok();
    }
    if (is_double_dot_segment(buffer_)) {
      shorten_path();
      if (!is_slash()) url_.path_.push_back("");
    } else if (is_single_dot_segment(buffer_) && !is_slash()) {
      url_.path_.push_back("");
    } else if (!is_single_dot_segment(buffer_)) {
      if (url_.scheme_ == "file" && url_.path_.empty() && is_windows_drive_letter(buffer_)) buffer_[1] = ':';
      url_.path_.push_back(std::move(buffer_));
    }
    buffer_.clear();
    if (!at_end() && c() == '?') {
      url_.query_ = "";
      state_ = State::kQuery;
    } else if (!at_end() && c() == '#') {
      url_.fragment_ = "";
      state_ = State::kFragment;
    }
    return ok();
  }

  Result<void> opaque_path() {
    if (at_end()) return ok();
    if (c() == '?') {
      url_.query_ = "";
      state_ = State::kQuery;
    } else if (c() == '#') {
      url_.fragment_ = "";
      state_ = State::kFragment;
    } else {
      append_percent_encoded(url_.path_[0], std::string_view(&input_[static_cast<std::size_t>(pointer_)], 1),
                             EncodeSet::kC0Control);
    }
    return ok();
  }

  Result<void> query() {
    if (at_end() || c() == '#') {
      append_percent_encoded(*url_.query_, buffer_, special() ? EncodeSet::kSpecialQuery : EncodeSet::kQuery);
      buffer_.clear();
      if (!at_end()) {
        url_.fragment_ = "";
        state_ = State::kFragment;
      }
    } else {
      buffer_ += c();
    }
    return ok();
  }

  Result<void> fragment() {
    if (!at_end()) {
      append_percent_encoded(*url_.fragment_, std::string_view(&input_[static_cast<std::size_t>(pointer_)], 1),
                             EncodeSet::kFragment);
    }
    return ok();
  }

  // Removes the last path segment, except the drive letter that a file URL's path starts with.
  void shorten_path() {
    if (url_.scheme_ == "file" && url_.path_.size() == 1 && is_normalized_windows_drive_letter(url_.path_[0])) {
      return;
    }
    if (!url_.path_.empty()) url_.path_.pop_back();
  }

  std::string input_;
  const Url* base_;
  Url url_;
  State state_ = State::kSchemeStart;
  std::string buffer_;
  std::ptrdiff_t pointer_ = 0;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
};

Result<Url> parse_url(std::string_view input, const Url* base) {
  if (!is_valid_utf8(input)) return Error("invalid UTF-8");
  return UrlParser(preprocess(input), base).run();
}

}  // namespace kvr
