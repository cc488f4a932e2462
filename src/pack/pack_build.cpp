/*
 * Builds a pack's manifest from its pack file. It checks the manifest and package URLs and obtains
 * each archive, either a local copy beside the pack file or a download into a temporary folder. It
 * then digests and scans every archive in parallel, assembles the Manifest and runs the client's
 * own manifest checks over it. Problems become PackFaults at the pack-file line they concern;
 * every stage adds to one list, returned whole and sorted by line. build_pack reads and parses the
 * pack file, builds, reads back and validates the serialized manifest, then writes it durably.
 */
#include "pack/pack_build.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "common/parallel_tasks.h"
#include "common/safe_text.h"
#include "hashing/file_hash.h"
#include "manifest/manifest_validation.h"
#include "network/access_policy.h"
#include "network/url.h"
#include "pack/archive_scan.h"
#include "pack/pack_rules.h"
#include "pack/temporary_folder.h"
#include "platform/temporary_file.h"
#include "platform/text.h"

namespace kvr {
namespace {

// The prefix of every package fault, for example "paquet Mod : ".
std::string where_of(const PackPackage& package) { return "paquet " + safe_text(package.id) + " : "; }

// Receives an archive of unknown size and digest into a temporary file, refusing more than any package may hold.
class ArchiveFetch final : public ResponseSink {
 public:
  // Holds references only: the file system, random source and folder must outlive the fetch.
  ArchiveFetch(FileSystem& files, RandomSource& random, const std::filesystem::path& folder)
      : files_(files), random_(random), folder_(folder) {}

  // A declared length over the limit is refused before any file is made. The temporary file is
  // created only once the headers are accepted, and write relies on begin having succeeded.
  Result<void> begin(const HttpResponse& response) override {
    if (response.content_length && *response.content_length > kMaxArchiveBytes) return too_large();
    Result<TemporaryFile> created = TemporaryFile::create(files_, random_, folder_);
    if (!created) return created.error();
    file_.emplace(std::move(*created));
    return ok();
  }

  // The running count catches bodies that declared no length, or a smaller one than they send.
  Result<BodyAction> write(std::span<const std::byte> bytes) override {
    received_ += bytes.size();
    if (received_ > kMaxArchiveBytes) return too_large();
    if (Result<void> written =
            file_->write(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        !written) {
      return written.error();
    }
    return BodyAction::kContinue;
  }

  // Puts the whole body under `target`.
  Result<void> keep(const std::filesystem::path& target) {
    // No file means begin was never reached, for example with a response that had no body.
    if (!file_) return Error("reponse sans contenu");
    return file_->place(target);
  }

 private:
  static Error too_large() { return Error("Archive trop volumineuse : plus de 1 Gio"); }

  FileSystem& files_;
  RandomSource& random_;
  const std::filesystem::path& folder_;
  std::optional<TemporaryFile> file_;
  std::uint64_t received_ = 0;
};

// What the pack file's URLs give: the manifest URL once accepted, and each package URL the policy allows.
struct Sources {
  std::optional<Url> manifest_url;
  std::vector<std::optional<Url>> package_urls;
};

// The manifest URL is parsed once. Each package gets exactly one slot in package_urls, left empty
// when its URL is refused, so indices match pack.packages. When the manifest URL itself failed,
// the source policy cannot be applied and is skipped; obtain then downloads nothing anyway.
Sources check_sources(const PackFile& pack, bool allow_local_http, std::vector<PackFault>& faults) {
  Sources sources;
  if (Result<Url> url = parse_manifest_url(pack.manifest_url, allow_local_http)) {
    sources.manifest_url = std::move(*url);
  } else {
    faults.push_back({pack.manifest_url_line, "manifest_url : " + url.error().to_string()});
  }
  for (const PackPackage& package : pack.packages) {
    // The slot is added before any check so that a refused URL still keeps its index.
    std::optional<Url>& allowed = sources.package_urls.emplace_back();
    Result<Url> url = parse_url(package.url);
    if (!url) {
      faults.push_back({package.url_line, where_of(package) + "url : " + url.error().to_string()});
    } else if (sources.manifest_url && !is_allowed_source(*url, *sources.manifest_url, allow_local_http)) {
      faults.push_back({package.url_line, where_of(package) + "Source non autorisee pour " + safe_text(package.id)});
    } else {
      allowed = std::move(*url);
    }
  }
  return sources;
}

// The archive of every package: its local copy, or a download of its URL into a temporary folder; none where
// neither can be had (the fault is reported).
class Archives {
 public:
  Archives(const PackServices& services, const PackFile& pack, const std::filesystem::path& folder,
           bool allow_local_http)
      : services_(services), pack_(pack), folder_(folder), allow_local_http_(allow_local_http) {}

  // Local archives are joined to `folder` without being opened; a missing file shows up later as
  // an unreadable archive. Downloads run one after another, in package order, and a failed one is
  // reported and does not stop the next.
  std::vector<std::optional<std::filesystem::path>> obtain(const Sources& sources, std::vector<PackFault>& faults) {
    std::vector<std::optional<std::filesystem::path>> paths;
    for (std::size_t i = 0; i < pack_.packages.size(); ++i) {
      const PackPackage& package = pack_.packages[i];
      if (package.archive) {
        paths.emplace_back(folder_ / path_from_utf8(*package.archive));
        continue;
      }
      // The slot starts empty and is filled only by a successful download.
      paths.emplace_back();
      // Skipped without a new fault: check_sources already reported the refused URL.
      if (!sources.manifest_url || !sources.package_urls[i]) continue;
      Result<std::filesystem::path> fetched = fetch(i, *sources.manifest_url, *sources.package_urls[i]);
      if (fetched) {
        paths.back() = std::move(*fetched);
      } else {
        faults.push_back(
            {package.url_line, where_of(package) + "telechargement impossible : " + fetched.error().to_string()});
      }
    }
    return paths;
  }

 private:
  // The HTTP client and the temporary folder are made on the first download, so a pack with only
  // local archives makes neither. If making one fails, the error belongs to this package, and the
  // next package tries again because the member is still empty.
  Result<std::filesystem::path> fetch(std::size_t index, const Url& manifest_url, const Url& url) {
    if (!client_) {
      Result<std::shared_ptr<HttpClient>> client =
          build_http_client(manifest_url, allow_local_http_, services_.interrupt);
      if (!client) return client.error();
      client_ = std::move(*client);
    }
    if (!downloads_) {
      Result<std::filesystem::path> parent = system_temporary_folder();
      if (!parent) return parent.error();
      Result<TemporaryFolder> made = TemporaryFolder::create(services_.files, services_.random, *parent, "kvr-pack-");
      if (!made) return made.error();
      downloads_.emplace(std::move(*made));
    }
    const PackPackage& package = pack_.packages[index];
    services_.out.write("  Telechargement : " + safe_text(package.id) + " " + safe_text(package.version) + "\n");
    ArchiveFetch fetch(services_.files, services_.random, downloads_->path());
    if (Result<std::uint64_t> got = client_->get(url, fetch); !got) return got.error();
    // Named by package index, for example "3.zip", so files never collide within the folder
    // whatever the packages' ids.
    const std::filesystem::path target = downloads_->path() / (std::to_string(index) + ".zip");
    // The returned path lies in downloads_, which is removed with this object, so the archives
    // must be scanned while it lives.
    if (Result<void> kept = fetch.keep(target); !kept) return kept.error();
    return target;
  }

  const PackServices& services_;
  const PackFile& pack_;
  const std::filesystem::path& folder_;
  bool allow_local_http_;
  std::shared_ptr<HttpClient> client_;        // made for the first download
  std::optional<TemporaryFolder> downloads_;  // made for the first download, removed with this object
};

// The client's faults over the assembled manifest, each placed at the line it concerns.
void add_manifest_faults(const Manifest& manifest, const PackFile& pack,
                         const std::vector<std::vector<std::size_t>>& rule_of, const std::set<std::size_t>& unread,
                         std::vector<PackFault>& faults) {
  // Package faults go to the package's line and file faults to the line of the rule that took the
  // file. Packages in `unread` are skipped, because their entry has no digest, no size and no
  // files.
  for (ManifestFault& fault : find_manifest_faults(manifest)) {
    if (!fault.package) {
      // A fault of the whole pack says nothing while part of it is missing.
      if (unread.empty()) faults.push_back({0, fault.error.to_string()});
      continue;
    }
    const std::size_t index = *fault.package;
    if (unread.contains(index)) continue;
    const PackPackage& package = pack.packages[index];
    if (!fault.file) {
      faults.push_back({package.line, where_of(package) + fault.error.to_string()});
      continue;
    }
    // The same index serves manifest files and rule_of because both were filled together from one
    // scan, in the same order.
    const FileSpec& file = manifest.packages[index].files[*fault.file];
    faults.push_back({package.files[rule_of[index][*fault.file]].line,
                      where_of(package) + "entree " + safe_text(file.entry) + " -> " + safe_text(file.target) + " : " +
                          fault.error.to_string()});
  }
}

}  // namespace

Result<Checked<Manifest>> build_manifest(const PackServices& services, const PackFile& pack,
                                         const std::filesystem::path& folder, bool allow_local_http) {
  std::vector<PackFault> faults;
  const Sources sources = check_sources(pack, allow_local_http, faults);
  for (const PackPackage& package : pack.packages) {
    std::vector<PackFault> form = rule_form_faults(package.files, where_of(package));
    faults.insert(faults.end(), form.begin(), form.end());
  }

  Archives archives(services, pack, folder, allow_local_http);
  const std::vector<std::optional<std::filesystem::path>> paths = archives.obtain(sources, faults);
  // Checked after all downloads, before any hashing starts.
  if (services.interrupt.requested()) return stop_request_error();

  // Two tasks per package, its whole-archive digest and its entries, spread over the cores: the work is reading
  // and hashing, and the packages are independent.
  const std::size_t count = pack.packages.size();
  std::vector<std::optional<Result<ArchiveDigest>>> digests(count);
  std::vector<ArchiveScan> scans(count);
  // Task 2i digests package i and task 2i+1 scans it; with three packages, tasks 0 to 5, and task
  // 5 scans package 2. Each task writes only its own slot, so no locking is needed.
  run_in_parallel(2 * count, worker_count(2 * count), [&](std::size_t task) {
    const std::size_t i = task / 2;
    // Without a path, the digest slot stays empty and the scan stays unreadable, which marks the
    // package as unread below.
    if (!paths[i]) return;
    const PackPackage& package = pack.packages[i];
    // The archive's name for a local copy, otherwise its URL, so a fault names what the pack file
    // wrote.
    const std::string label = package.archive ? safe_text(*package.archive) : safe_url_text(package.url);
    const std::size_t line = package.archive ? package.archive_line : package.url_line;
    if (task % 2 == 0) {
      digests[i].emplace(digest_archive(services.reader, *paths[i]));
    } else {
      scans[i] = scan_archive(services.reader, *paths[i], label, package, line, where_of(package), services.interrupt);
    }
  });
  if (services.interrupt.requested()) return stop_request_error();

  Manifest manifest{1, "", pack.server, pack.game_version, {}};
  std::vector<std::vector<std::size_t>> rule_of(count);
  std::set<std::size_t> unread;
  for (std::size_t i = 0; i < count; ++i) {
    const PackPackage& package = pack.packages[i];
    // Every package is listed, even an unread one, so indices in manifest.packages match
    // pack.packages; add_manifest_faults relies on that.
    Package& listed = manifest.packages.emplace_back(Package{package.id, package.version, package.url, "", 0, {}});
    faults.insert(faults.end(), scans[i].faults.begin(), scans[i].faults.end());
    if (!paths[i] || !scans[i].readable || !digests[i] || !*digests[i]) {
      // A ZIP that could be read but not hashed lost its file meanwhile; the scan reported every other case.
      if (scans[i].readable && digests[i] && !*digests[i]) {
        faults.push_back({package.archive ? package.archive_line : package.url_line,
                          where_of(package) + "archive illisible : " + digests[i]->error().to_string()});
      }
      unread.insert(i);
      continue;
    }
    listed.sha256 = (*digests[i])->sha256;
    listed.bytes = (*digests[i])->bytes;
    for (ScannedFile& file : scans[i].files) {
      listed.files.push_back(std::move(file.spec));
      rule_of[i].push_back(file.rule);
    }
  }
  // Computed only after every package is filled in, so any change to a package's content changes
  // the revision.
  manifest.revision = sha256_text(serialize_packages(manifest.packages));
  add_manifest_faults(manifest, pack, rule_of, unread, faults);

  // Stable by line, so faults on one line keep the order the stages found them, and line-0 faults
  // come first.
  if (!faults.empty()) {
    std::stable_sort(faults.begin(), faults.end(),
                     [](const PackFault& a, const PackFault& b) { return a.line < b.line; });
    return Checked<Manifest>(std::unexpect, std::move(faults));
  }
  return Checked<Manifest>(std::move(manifest));
}

Result<Checked<Manifest>> build_pack(const PackServices& services, const std::filesystem::path& pack_path,
                                     const std::filesystem::path& output, bool allow_local_http) {
  // Capped at kMaxPackFileBytes, so an oversized pack file fails here instead of being read whole.
  Result<std::string> text = read_whole_file(services.reader, pack_path, kMaxPackFileBytes);
  if (!text) return std::move(text.error()).context("Lecture de " + safe_path_text(pack_path));
  Checked<PackFile> pack = parse_pack_file(*text);
  // A pack file that does not parse returns its faults as they are; nothing is built.
  if (!pack) return Checked<Manifest>(std::unexpect, std::move(pack.error()));

  // The pack file's folder is the base against which local archive names are resolved.
  Result<Checked<Manifest>> built = build_manifest(services, *pack, pack_path.parent_path(), allow_local_http);
  // Both an error and a list of faults are passed on unchanged, and nothing is written.
  if (!built || !*built) return built;
  const Manifest& manifest = **built;
  const std::string document = serialize_manifest(manifest) + "\n";
  // What is written must be what the client reads back and accepts: the same code judges it here.
  Result<Manifest> read_back = parse_manifest(document);
  // The equality check catches any field that the serializer and parser treat differently, which
  // the parse alone would miss.
  if (!read_back || *read_back != manifest) return Error("Manifeste produit illisible par le client");
  if (Result<void> valid = validate_manifest(*read_back); !valid) {
    return std::move(valid.error()).context("Manifeste produit refuse par le client");
  }
  // The temporary file goes beside the output, in the current folder when it names no other.
  const std::filesystem::path target = output.has_parent_path() ? output : std::filesystem::path(".") / output;
  // The file is written only once both checks pass, and the built manifest is returned as the
  // result.
  if (Result<void> written = write_file_durably(services.files, services.random, target, document); !written) {
    return std::move(written.error()).context("Ecriture de " + safe_path_text(output));
  }
  return built;
}

}  // namespace kvr
