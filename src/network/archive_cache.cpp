#include "network/archive_cache.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "common/ascii.h"
#include "common/safe_text.h"
#include "hashing/file_hash.h"
#include "network/access_policy.h"
#include "network/cache_layout.h"
#include "network/url.h"
#include "platform/temporary_file.h"
#include "platform/text.h"

namespace kvr {
namespace {

constexpr std::size_t kBufferBytes = 65536;
constexpr std::uint64_t kProgressMinimumBytes = 10'000'000;

// `bytes` in megabytes with one decimal. std::to_chars rounds the double's exact value, ties to even, on every
// platform; printf-style formatting in some C runtimes does not.
std::string megabytes(std::uint64_t bytes) {
  char text[32];
  const auto written = std::to_chars(std::begin(text), std::end(text), static_cast<double>(bytes) / 1'000'000.0,
                                     std::chars_format::fixed, 1);
  return std::string(text, written.ptr);
}

std::string named(std::string_view message, const Package& package) {
  return std::string(message) + safe_text(package.id);
}

std::string id_and_version(const Package& package) { return safe_text(package.id) + " " + safe_text(package.version); }

std::string unreadable_cache(const std::filesystem::path& path) { return "Cache illisible : " + safe_path_text(path); }

// True when `path` is a regular file with the package's size and digest. A missing file or a file of another size is
// no error: it is simply not reused, and its digest is not computed. Anything else under that name (a folder, a named
// pipe, a link to one) is refused before the download, which could never take its place.
Result<bool> cached_copy_is_right(FileQueries& files, FileReader& reader, const std::filesystem::path& path,
                                  const Package& package) {
  Result<FileAttributes> attributes = files.attributes(path, LinkMode::kFollow);
  if (!attributes) {
    if (attributes.error().is_not_found()) return false;
    return std::move(attributes.error()).context(unreadable_cache(path));
  }
  if (attributes->kind != FileKind::kFile) return Error("not a regular file").context(unreadable_cache(path));
  if (attributes->size != package.bytes) return false;
  Result<std::string> digest = sha256_file(reader, path);
  if (!digest) return digest.error();
  return digest_matches(package.sha256, *digest);
}

// Receives the archive's body into a temporary file, counting and checking as it comes.
class ArchiveDownload final : public ResponseSink {
 public:
  ArchiveDownload(FileSystem& files, RandomSource& random, OutputSink& out, std::filesystem::path folder,
                  const Package& package)
      : files_(files), random_(random), out_(out), folder_(std::move(folder)), package_(package) {}

  // The length check comes before the file exists, so that a server announcing the wrong archive costs no write.
  Result<void> begin(const HttpResponse& response) override {
    if (response.content_length && *response.content_length != package_.bytes) {
      return Error(named("Taille de l'archive inattendue : ", package_));
    }
    Result<TemporaryFile> created = TemporaryFile::create(files_, random_, folder_);
    if (!created) return created.error();
    temporary_.emplace(std::move(*created));
    buffer_ = std::make_unique_for_overwrite<char[]>(kBufferBytes);
    return ok();
  }

  // A piece that would take the total past the archive's size is refused whole: none of it reaches the file.
  Result<BodyAction> write(std::span<const std::byte> bytes) override {
    received_ += bytes.size();
    if (received_ > package_.bytes) return Error(named("Archive plus grande que prevu : ", package_));
    // Pieces are gathered into the one buffer and written a full buffer at a time: over TLS they come a record
    // (16 KiB at most) at a time, and a write per record would cost four times the system calls.
    while (!bytes.empty()) {
      const std::size_t taken = std::min(bytes.size(), kBufferBytes - filled_);
      std::memcpy(buffer_.get() + filled_, bytes.data(), taken);
      filled_ += taken;
      bytes = bytes.subspan(taken);
      if (filled_ == kBufferBytes) {
        if (Result<void> written = write_buffer(); !written) return written.error();
      }
    }
    return BodyAction::kContinue;
  }

  // After the body ended without error: the count, then the digest read back from the disk, then the file is put
  // under `target`. A file under `target` is only ever replaced by one whose digest has been checked.
  Result<void> finish(FileReader& reader, const std::filesystem::path& target) {
    if (!temporary_) return Error(named("Telechargement incomplet : ", package_));
    if (Result<void> written = write_buffer(); !written) return written;
    if (received_ != package_.bytes) return Error(named("Telechargement incomplet : ", package_));
    Result<std::string> digest = sha256_file(reader, temporary_->path());
    if (!digest) return digest.error();
    if (!digest_matches(package_.sha256, *digest)) return Error(named("SHA256 incorrect pour ", package_));
    if (Result<void> flushed = temporary_->flush(); !flushed) return flushed;
    Result<void> placed = temporary_->place(target);
    if (placed) return placed;
    // Another run sharing the cache may have put the same archive there and hold it open: what is under the name
    // serves if it is the right archive.
    if (Result<bool> there = cached_copy_is_right(files_, reader, target, package_); there && *there) return ok();
    return std::move(placed.error()).context("Mise en cache impossible : " + safe_path_text(target));
  }

 private:
  // Progress counts what is in the file: a tenth is never shown for bytes that a failed write then lost.
  Result<void> write_buffer() {
    if (filled_ == 0) return ok();
    Result<void> written = temporary_->write(std::string_view(buffer_.get(), filled_));
    if (!written) return written;
    written_ += filled_;
    filled_ = 0;
    report_progress();
    return ok();
  }

  void report_progress() {
    if (package_.bytes < kProgressMinimumBytes) return;
    // written_ never exceeds bytes (at most 1 GiB), so the product cannot overflow.
    const std::uint64_t tenth = written_ * 10 / package_.bytes;
    if (tenth <= last_tenth_) return;
    last_tenth_ = tenth;
    out_.write("    " + std::to_string(tenth * 10) + " %\n");
  }

  FileSystem& files_;
  RandomSource& random_;
  OutputSink& out_;
  const std::filesystem::path folder_;
  const Package& package_;
  // Removed when the download is, unless it was put in place. Empty until the response's head passed the length check.
  std::optional<TemporaryFile> temporary_;
  std::unique_ptr<char[]> buffer_;
  std::size_t filled_ = 0;
  std::uint64_t received_ = 0;
  std::uint64_t written_ = 0;
  std::uint64_t last_tenth_ = 0;
};

}  // namespace

std::filesystem::path archive_path(const std::filesystem::path& cache_dir, std::string_view digest) {
  return cache_dir / kArchivesFolderName / (ascii_lower(digest) + ".zip");
}

Result<std::filesystem::path> ensure_archive(FileSystem& files, FileReader& reader, RandomSource& random,
                                             OutputSink& out, const ManifestSource& source,
                                             const std::filesystem::path& cache_dir, const Package& package,
                                             const Interrupt* stop) {
  const std::filesystem::path folder = cache_dir / kArchivesFolderName;
  if (Result<void> created = files.create_folders(folder); !created) return created.error();
  std::filesystem::path target = archive_path(cache_dir, package.sha256);

  Result<bool> reusable = cached_copy_is_right(files, reader, target, package);
  if (!reusable) return reusable.error();
  if (*reusable) {
    out.write("  Cache verifie : " + id_and_version(package) + "\n");
    return target;
  }

  Result<Url> url = parse_url(package.url);
  if (!url) return url.error();
  if (!is_allowed_source(*url, source.url, source.allow_local_http)) return Error("Source non autorisee");

  out.write("  Telechargement : " + id_and_version(package) + " (" + megabytes(package.bytes) + " Mo)\n");
  ArchiveDownload download(files, random, out, folder, package);
  if (auto received = source.client->get(*url, download, std::nullopt, stop); !received)
    return std::move(received.error());
  if (Result<void> finished = download.finish(reader, target); !finished) return finished.error();
  return target;
}

}  // namespace kvr
