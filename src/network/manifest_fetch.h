// Retrieval of the server's manifest: one GET under the access policy, a size cap enforced while reading, the
// format checks, then the policy check of every package URL.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

#include "common/error.h"
#include "manifest/manifest.h"
#include "network/http_client.h"
#include "network/url.h"

namespace kvr {

// Where the manifest comes from, built once per run by the plan preparation and lent to fetch_manifest and to the
// install run. The client is shared by reference counting and lives until the end of the run.
struct ManifestSource {
  Url url;  // as accepted by parse_manifest_url
  std::shared_ptr<HttpClient> client;
  bool allow_local_http = false;
};

inline constexpr std::chrono::milliseconds kManifestTimeLimit = std::chrono::seconds(30);
// The largest manifest accepted: 4 MiB. Reading stops one byte past it.
inline constexpr std::size_t kMaxManifestBytes = 4 * 1024 * 1024;

// Fetches, reads and validates the manifest. Errors, each returned as it comes: the client's (connection, TLS, the
// 30 s limit, a refused redirect, a status from 400 to 599; see HttpClient::get); "Manifeste trop volumineux" when
// the body holds more than kMaxManifestBytes; a body shorter than its declared length fails as a transfer
// (request_failure over kTransferMessage over kBodyCutShortMessage); parse_manifest's and validate_manifest's; for a
// package URL that is not an absolute URL, the URL parser's message alone; for one the policy refuses, "Source non
// autorisee pour " and the package's id. No partial manifest is returned.
Result<Manifest> fetch_manifest(const ManifestSource& source);

}  // namespace kvr
