/*
 * Checks a published pack the way a player's tool meets it: the manifest is fetched, its https
 * hosts are asked about TLS 1.2, every archive is downloaded into a temporary folder, and each
 * listed file is extracted through the player's staging. Problems in the pack become faults in the
 * VerifyReport, which also counts what was checked; setup failures and stop requests end the run
 * as errors. The temporary folder lives in verify_pack's scope, so it and the archives in it are
 * removed on every return after its creation.
 */
#include "pack/pack_verify.h"

#include <memory>
#include <set>
#include <string>
#include <utility>

#include "common/build_config.h"
#include "common/safe_text.h"
#include "engine/staging.h"
#include "network/access_policy.h"
#include "network/manifest_fetch.h"
#include "pack/archive_downloads.h"
#include "pack/temporary_folder.h"
#include "platform/tls_probe.h"

namespace kvr {
namespace {

constexpr std::chrono::milliseconds kProbeTimeLimit = std::chrono::seconds(20);

std::string package_where(const Package& package) { return "paquet " + safe_text(package.id); }

// Every listed file of one archive, through the player's own extraction and checks.
void check_files(const PackServices& services, const Package& package, const std::filesystem::path& archive,
                 const std::filesystem::path& staged, VerifyReport& report) {
  // An archive that will not open is one fault, and none of its files are counted.
  Result<StagingArchive> opened = StagingArchive::open(services.reader, archive);
  if (!opened) {
    report.faults.push_back({0, package_where(package) + " : " + opened.error().to_string()});
    return;
  }
  for (const FileSpec& spec : package.files) {
    // Counted before extraction, so files that fail still count as looked for.
    ++report.files;
    // Every file is staged at the same path, which is removed after each one with its result
    // ignored, so each extraction starts with no file there.
    Result<void> extracted =
        stage_from_archive(services.files, services.reader, services.interrupt, *opened, spec, staged);
    if (!extracted) {
      report.faults.push_back(
          {0, package_where(package) + ", fichier " + safe_text(spec.target) + " : " + extracted.error().to_string()});
    }
    (void)services.files.remove_file(staged);
  }
}

}  // namespace

std::vector<PackFault> check_tls_hosts(const Url& manifest_url, const Manifest& manifest, const TlsCheck& tls_check) {
  std::vector<PackFault> faults;
  std::set<std::string> seen;
  const auto check = [&](const Url& url) {
    // Keyed on host_port, so one host on two ports is asked twice while two URLs on the same host
    // and port are asked once; http URLs are never asked.
    if (url.scheme() != "https" || !seen.insert(url.host_port()).second) return;
    if (Result<void> accepted = tls_check(url); !accepted) {
      faults.push_back({0, "hote " + safe_text(url.host_port()) +
                               " : TLS 1.2 refuse, les joueurs sous Windows 10 ne pourront pas s'y connecter : " +
                               accepted.error().to_string()});
    }
  };
  // The manifest's host is asked first, so its fault leads the list.
  check(manifest_url);
  for (const Package& package : manifest.packages) {
    // A URL that does not parse has no host to ask; fetch_manifest refuses such a manifest before this.
    if (Result<Url> url = parse_url(package.url)) check(*url);
  }
  return faults;
}

Result<void> check_tls_1_2(const Url& url) {
  HttpTarget target;
  target.https = true;
  target.host = url.hostname();
  target.port = url.port_or_default().value_or(443);
  target.path_and_query = "/";
  return probe_tls_1_2(target, TlsProbeSettings{"KVR-Mod-Manager/" + std::string(kVersion), kProbeTimeLimit});
}

Result<VerifyReport> verify_pack(const PackServices& services, std::string_view manifest_url, bool allow_local_http,
                                 const TlsCheck& tls_check) {
  Result<Url> url = parse_manifest_url(manifest_url, allow_local_http);
  // Parse and client errors come back as errors, not faults: without a usable URL no check can
  // run.
  if (!url) return url.error();
  Result<std::shared_ptr<HttpClient>> client = build_http_client(*url, allow_local_http, services.interrupt);
  if (!client) return client.error();
  const ManifestSource source{*url, std::move(*client), allow_local_http};

  VerifyReport report;
  services.out.write("Recuperation du manifeste...\n");
  Result<Manifest> manifest = fetch_manifest(source);
  if (!manifest) {
    // A stop request ends the run as an error; any other fetch failure becomes the only fault of a
    // report whose counts stay 0.
    if (is_stop_request(manifest.error())) return manifest.error();
    report.faults.push_back({0, "manifeste : " + manifest.error().to_string()});
    return report;
  }
  services.out.write(safe_text(manifest->server) + " | Valheim " + safe_text(manifest->game_version) + " | revision " +
                     manifest->revision.substr(0, 12) + "\n");
  // Assigned while the fault list is still empty, so TLS faults come before any package fault.
  report.faults = check_tls_hosts(source.url, *manifest, tls_check);

  Result<std::filesystem::path> parent = system_temporary_folder();
  if (!parent) return parent.error();
  Result<TemporaryFolder> folder = TemporaryFolder::create(services.files, services.random, *parent, "kvr-verify-");
  if (!folder) return folder.error();
  const std::vector<Result<std::filesystem::path>> archives =
      download_archives(services, source, folder->path(), manifest->packages);
  // Stop requests are checked after the downloads and after each package's files, and return an
  // error instead of a partial report.
  if (services.interrupt.requested()) return stop_request_error();

  const std::filesystem::path staged = folder->path() / "staged";
  for (std::size_t i = 0; i < archives.size(); ++i) {
    const Package& package = manifest->packages[i];
    // A package whose download failed adds a fault and is left out of the package and byte counts.
    if (!archives[i]) {
      report.faults.push_back({0, package_where(package) + " : " + archives[i].error().to_string()});
      continue;
    }
    ++report.packages;
    // The manifest's declared size is added, not a size measured here.
    report.bytes += package.bytes;
    check_files(services, package, *archives[i], staged, report);
    if (services.interrupt.requested()) return stop_request_error();
  }
  return report;
}

}  // namespace kvr
