#include "network/access_policy.h"

#include <string>
#include <utility>

namespace kvr {
namespace {

// A request may follow at most this many redirects.
constexpr std::size_t kMaxRedirects = 4;

bool is_loopback_address(std::string_view host) { return host == "127.0.0.1" || host == "[::1]" || host == "::1"; }

}  // namespace

bool is_allowed_download_host(std::string_view host, const DownloadAllowList& list) {
  const std::string_view domain = list.repository_domain;
  if (host == list.cdn_host || host == domain) return true;
  return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

bool is_allowed_source(const Url& candidate, const Url& manifest_url, bool allow_local_http) {
  if (candidate.includes_credentials()) return false;
  if (candidate.fragment()) return false;
  if (allow_local_http && candidate.host() && is_loopback_address(candidate.hostname()) &&
      candidate.scheme() == "http") {
    return same_origin(candidate.origin(), manifest_url.origin());
  }
  if (candidate.scheme() != "https") return false;
  if (same_origin(candidate.origin(), manifest_url.origin())) return true;
  return candidate.port_or_default() == 443 && is_allowed_download_host(candidate.hostname());
}

Result<Url> parse_manifest_url(std::string_view text, bool allow_local_http) {
  auto url = parse_url(text);
  if (!url) return std::move(url.error()).context("URL du manifeste invalide");
  if (!is_allowed_source(*url, *url, allow_local_http)) return Error("Le manifeste doit utiliser HTTPS");
  return url;
}

HttpClientSettings policy_client_settings(const Url& manifest_url, bool allow_local_http) {
  HttpClientSettings settings;
  settings.https_only = !allow_local_http;
  settings.redirect_rule = [manifest_url, allow_local_http](const Url& next, std::span<const Url> requested) {
    if (requested.size() > kMaxRedirects) return false;
    return is_allowed_source(next, manifest_url, allow_local_http);
  };
  return settings;
}

Result<std::shared_ptr<HttpClient>> build_http_client(const Url& manifest_url, bool allow_local_http,
                                                      const Interrupt& interrupt) {
  HttpClientSettings settings = policy_client_settings(manifest_url, allow_local_http);
  settings.interrupt = &interrupt;
  return make_http_client(std::move(settings));
}

}  // namespace kvr
