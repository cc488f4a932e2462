// `kvr-pack verify`: a published pack checked as every player will meet it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "manifest/manifest.h"
#include "network/url.h"
#include "pack/pack_build.h"
#include "pack/pack_file.h"

namespace kvr {

// Whether the host of an https URL completes a TLS 1.2 handshake (probe_tls_1_2 in the tool; tests hand in others).
using TlsCheck = std::function<Result<void>(const Url& url)>;

// The hosts (host and port) of the manifest URL and of each package URL that are https, each asked once in that
// order: a host `tls_check` refuses is a fault ("hote " + host + " : TLS 1.2 refuse, les joueurs sous Windows 10 ne
// pourront pas s'y connecter : " + its error).
std::vector<PackFault> check_tls_hosts(const Url& manifest_url, const Manifest& manifest, const TlsCheck& tls_check);

// The real check: probe_tls_1_2 on the URL's host and port with the tool's user agent and connect limit.
Result<void> check_tls_1_2(const Url& url);

struct VerifyReport {
  std::vector<PackFault> faults;  // none when the pack is good; lines are all 0
  std::size_t packages = 0;       // whose archive was downloaded and checked
  std::size_t files = 0;          // listed files looked for in those archives
  std::uint64_t bytes = 0;        // of those archives
};

// Fetches the manifest at `manifest_url` exactly as the player's tool does (parse_manifest_url, build_http_client,
// fetch_manifest), then checks: that the manifest's host and every archive host of an https URL accept TLS 1.2
// ("hote " + host + " : TLS 1.2 refuse ..."); each archive downloaded through ensure_archive into a temporary folder
// (removed before returning), its size and digest ("paquet " + id + " : " + ensure_archive's error); and each listed
// file of each archive extracted and checked by the staging of the player's tool ("paquet " + id + ", fichier " +
// target + " : " + stage_from_archive's error). A manifest that cannot be fetched or that the client refuses is one
// fault ("manifeste : " + fetch_manifest's error) and ends the checks. The manifest's summary line and the download
// lines go to the services' output. Errors: parse_manifest_url's and build_http_client's, the temporary folder's, a
// stop request.
Result<VerifyReport> verify_pack(const PackServices& services, std::string_view manifest_url, bool allow_local_http,
                                 const TlsCheck& tls_check);

}  // namespace kvr
