/*
 * Implements the URL record's derived values over a small table of special schemes. href() joins
 * the scheme, the credentials, host_port(), pathname(), the query and the fragment. The API
 * getters return pieces of the same data. origin() picks a tuple or an opaque origin by scheme,
 * calling parse_url again for blob URLs, and same_origin compares two results.
 */
#include "network/url.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace kvr {
namespace {

struct SpecialScheme {
  std::string_view name;
  std::optional<std::uint16_t> default_port;
};

// Searched linearly; file is special but has no default port, so default_port gives none for it,
// as for unknown schemes.
constexpr std::array<SpecialScheme, 6> kSpecialSchemes = {{
    {"ftp", 21},
    {"file", std::nullopt},
    {"http", 80},
    {"https", 443},
    {"ws", 80},
    {"wss", 443},
}};

const SpecialScheme* find_special_scheme(std::string_view scheme) {
  for (const SpecialScheme& special : kSpecialSchemes) {
    if (special.name == scheme) return &special;
  }
  return nullptr;
}

}  // namespace

bool is_special_scheme(std::string_view scheme) { return find_special_scheme(scheme) != nullptr; }

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  const SpecialScheme* special = find_special_scheme(scheme);
  return special != nullptr ? special->default_port : std::nullopt;
}

bool Url::is_special() const { return is_special_scheme(scheme_); }

bool Url::includes_credentials() const { return !username_.empty() || !password_.empty(); }

std::optional<std::uint16_t> Url::port_or_default() const { return port_ ? port_ : default_port(scheme_); }

// Strings are built by appending throughout this file: "literal" + std::string makes GCC 12 report a bogus
// -Wrestrict at -O2 and above (GCC bug 105329), which the warnings-as-errors builds would stop on.
std::string Url::href() const {
  std::string out = scheme_ + ":";
  if (host_) {
    out += "//";
    if (includes_credentials()) {
      out += username_;
      if (!password_.empty()) {
        out += ':';
        out += password_;
      }
      out += "@";
    }
    out += host_port();
  } else if (!opaque_path_ && path_.size() > 1 && path_[0].empty()) {
    // Without this, "web+demo:/.//p" would serialize to "web+demo://p", which parses back with "p" as its host.
    out += "/.";
  }
  // Segments ["a", "b"] append "/a/b"; an opaque path is appended as it is.
  out += pathname();
  if (query_) {
    out += '?';
    out += *query_;
  }
  if (fragment_) {
    out += '#';
    out += *fragment_;
  }
  return out;
}

std::string Url::protocol() const { return scheme_ + ":"; }

std::string Url::host_port() const {
  if (!host_) return "";
  std::string out = host_->serialize();
  if (port_) {
    out += ':';
    out += std::to_string(*port_);
  }
  return out;
}

std::string Url::hostname() const { return host_ ? host_->serialize() : ""; }

std::string Url::port_text() const { return port_ ? std::to_string(*port_) : ""; }

std::string Url::pathname() const {
  if (opaque_path_) return path_.empty() ? "" : path_[0];
  std::string out;
  for (const std::string& segment : path_) {
    out += '/';
    out += segment;
  }
  return out;
}

// A present but empty query gives "" here, while href() still writes a bare "?".
std::string Url::search() const { return query_ && !query_->empty() ? std::string("?").append(*query_) : ""; }

std::string Url::hash() const { return fragment_ && !fragment_->empty() ? std::string("#").append(*fragment_) : ""; }

Origin Url::origin() const {
  if (scheme_ == "blob") {
    // A blob URL's origin is that of the URL it wraps, when that one is http or https.
    Result<Url> inner = parse_url(pathname());
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
    return Origin{};
  }
  if (scheme_ == "ftp" || scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss") {
    return Origin{.opaque = false, .scheme = scheme_, .host = host_.value_or(Host{}), .port = port_};
  }
  return Origin{};
}

std::string Origin::serialize() const {
  if (opaque) return "null";
  std::string out = scheme;
  out += "://";
  out += host.serialize();
  if (port) {
    out += ':';
    out += std::to_string(*port);
  }
  return out;
}

bool same_origin(const Origin& a, const Origin& b) {
  // An opaque origin on either side gives false, even when both come from one URL.
  return !a.opaque && !b.opaque && a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

}  // namespace kvr
