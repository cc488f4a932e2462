// The access policy: which URLs the tool may request or follow a redirect to, the checks on the manifest URL given
// on the command line, and the run's HTTP client built with the policy as its redirect rule.
#pragma once

#include <memory>
#include <string_view>

#include "common/build_config.h"
#include "common/error.h"
#include "network/http_client.h"
#include "network/url.h"

namespace kvr {

// The download allow-list: two lower-case ASCII domain names, build settings by default (build_config.h).
struct DownloadAllowList {
  std::string_view repository_domain = kModRepositoryDomain;  // matched with any subdomain, at any depth
  std::string_view cdn_host = kCdnHost;                       // matched exactly
};

// True when `host` (a URL's host text, already lower case) is the repository domain or ends with "." and that
// domain, or is exactly the content-delivery host.
bool is_allowed_download_host(std::string_view host, const DownloadAllowList& list = {});

// Whether `candidate` may be requested, for a run whose manifest comes from `manifest_url`. Refused: credentials, a
// fragment (even an empty one), any scheme but https, except that with `allow_local_http` a plain http URL on
// 127.0.0.1 or [::1] (never the name localhost) is allowed when it has the manifest URL's origin. An https URL is
// allowed on the manifest URL's origin, or on port 443 of an allow-listed host. A query is allowed. Pure: no I/O.
bool is_allowed_source(const Url& candidate, const Url& manifest_url, bool allow_local_http);

// Parses the --manifest-url text as an absolute URL and judges it against itself. Errors: "URL du manifeste
// invalide" over the URL parser's message; "Le manifeste doit utiliser HTTPS" for any refusal by the policy
// (scheme, credentials, fragment, plain http without the option or on a host other than a loopback address).
Result<Url> parse_manifest_url(std::string_view text, bool allow_local_http);

// The client settings of a run: the user agent, the 20 s connect and 900 s request limits, HTTPS only unless
// `allow_local_http`, and the redirect rule, which keeps its own copies of `manifest_url` and the flag. The rule
// refuses the fifth redirect of a request and any target that is_allowed_source refuses.
HttpClientSettings policy_client_settings(const Url& manifest_url, bool allow_local_http);

// The run's client, made with policy_client_settings and the embedded roots only; `interrupt` (which must outlive
// the client) ends its requests. Fails with the HTTP library's error, unchanged.
Result<std::shared_ptr<HttpClient>> build_http_client(const Url& manifest_url, bool allow_local_http,
                                                      const Interrupt& interrupt);

}  // namespace kvr
