// URLs as the WHATWG URL Standard defines them: the URL record, the basic URL parser (absolute URLs and references
// resolved against a base), the serializer, the getters of the URL API and origins. The tool decides from these
// which server it may talk to, so the parser follows the standard's algorithms step by step rather than anything
// looser: what it accepts and how it normalizes is what a browser would.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "network/url_host.h"

namespace kvr {

class Url;

// The origin of a URL: a tuple (scheme, host, port) for http, https, ws, wss and ftp URLs (and blob URLs wrapping
// one), an opaque origin for every other URL.
struct Origin {
  bool opaque = true;
  std::string scheme;
  Host host;
  std::optional<std::uint16_t> port;  // empty for the scheme's default port, as in the URL

  // "scheme://host[:port]", or "null" for an opaque origin.
  std::string serialize() const;
};

// True when both are tuple origins with equal scheme, host and port. An opaque origin is never the same origin as
// another origin value here (the standard compares opaque origins by identity, and every call makes a new one), so
// this is a named test rather than an operator== that would not be reflexive.
bool same_origin(const Origin& a, const Origin& b);

// A parsed URL. Only parse_url fills one, so every Url is in the standard's normal form: scheme lower case, host
// parsed, a default port dropped, path, query and fragment percent-encoded; the components are read-only, so a URL
// that the access policy judged cannot be changed afterwards. A default-constructed Url is empty (no scheme) and is
// only a placeholder. Copyable and self-contained.
class Url {
 public:
  // The URL record's components.
  const std::string& scheme() const { return scheme_; }        // lower case, without ":"
  const std::string& username() const { return username_; }    // percent-encoded, may be empty
  const std::string& password() const { return password_; }    // percent-encoded, may be empty
  const std::optional<Host>& host() const { return host_; }    // none for URLs such as "mailto:x" or "sc:/p"
  std::optional<std::uint16_t> port() const { return port_; }  // none when absent or equal to the default
  // An opaque path ("mailto:x" has "x") is a single string rather than segments.
  bool has_opaque_path() const { return opaque_path_; }
  // The path segments, or the opaque path as the only element.
  const std::vector<std::string>& path() const { return path_; }
  const std::optional<std::string>& query() const { return query_; }        // present even when empty ("x?")
  const std::optional<std::string>& fragment() const { return fragment_; }  // present even when empty ("x#")

  // http, https, ws, wss, ftp and file.
  bool is_special() const;
  // True when the username or the password is not empty.
  bool includes_credentials() const;
  // The port, or the scheme's default port when there is none; none for schemes without a default.
  std::optional<std::uint16_t> port_or_default() const;

  // The URL serializer: the string that parse_url turns back into an equal Url.
  std::string href() const;
  Origin origin() const;

  // The getters of the URL API (WHATWG URL Standard, "URL class"), named after them where C++ allows.
  std::string protocol() const;   // "https:"
  std::string host_port() const;  // the API's "host": "example.org:8080", "" without a host
  std::string hostname() const;   // "example.org", "[::1]", "" without a host
  std::string port_text() const;  // the API's "port": "8080", "" without a port
  std::string pathname() const;   // "/a/b", or the opaque path
  std::string search() const;     // "?q", "" when the query is absent or empty
  std::string hash() const;       // "#f", "" when the fragment is absent or empty

 private:
  friend class UrlParser;

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<Host> host_;
  std::optional<std::uint16_t> port_;
  bool opaque_path_ = false;
  std::vector<std::string> path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// http, https, ws, wss, ftp and file: the schemes whose URLs the standard parses with a host and a hierarchical path.
bool is_special_scheme(std::string_view scheme);

// 80 for http and ws, 443 for https and wss, 21 for ftp; none for file and every other scheme.
std::optional<std::uint16_t> default_port(std::string_view scheme);

// The basic URL parser of the WHATWG URL Standard. `input` is UTF-8 text; leading and trailing C0 controls and
// spaces and every tab and newline are ignored, as the standard says. With `base` (which must outlive the call), a
// relative reference such as the value of a Location header is resolved against it; without one the input must be
// an absolute URL.
//
// Errors (one message each, ours): "invalid UTF-8", "relative URL without a base", "relative URL against a URL
// with an opaque path", "missing host", "invalid port number", "invalid IPv4 address", "invalid IPv6 address",
// "forbidden host code point", "invalid domain" (possibly over the platform's own error).
Result<Url> parse_url(std::string_view input, const Url* base = nullptr);

}  // namespace kvr
