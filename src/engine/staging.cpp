/*
 * Stages install files into numbered files in the cache, either by extracting a ZIP entry or by
 * copying a local file, and checks each copy's size and SHA-256 against its FileSpec.
 * StagingFolder owns the folder and deletes its files and itself when destroyed or overwritten by
 * a move. StagingArchive keeps an archive's file and parsed directory together, so one open can
 * serve many stage_from_archive calls. Each call writes to a path the caller takes from
 * staged_path.
 */
#include "engine/staging.h"

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>

#include "common/safe_text.h"
#include "engine/interrupted.h"
#include "hashing/file_hash.h"
#include "platform/temporary_file.h"
#include "platform/text.h"
#include "zip/zip_archive.h"

namespace kvr {
namespace {

// Each read-then-write step copies at most this many bytes, so a stop request is looked at once
// per 8192 bytes.
constexpr std::size_t kCopyBlock = 8192;

// A relative folder is joined to the current folder at the time of the call, so the path the
// StagingFolder stores is absolute.
Result<std::filesystem::path> absolute_folder(const std::filesystem::path& folder) {
  if (folder.is_absolute()) return folder;
  std::error_code error;
  std::filesystem::path current = std::filesystem::current_path(error);
  if (error) return Error(OsError{error.value(), error.message(), false});
  return current / folder;
}

// Creates `path` for writing, replacing a file of that name. The file is created as one the tool keeps: on Windows a
// temporary file's mark would travel with every copy made from it into the game folder.
Result<std::unique_ptr<WritableFile>> create_replacing(FileSystem& files, const std::filesystem::path& path) {
  Result<std::unique_ptr<WritableFile>> file = files.create_new_file(path, FileUse::kKept);
  // A null file without an error means the name is taken. Errors and successes return here, so
  // only a taken name goes on to removal and a retry.
  if (!file || *file) return file;
  if (Result<void> removed = files.remove_file(path); !removed) return removed.error();
  file = files.create_new_file(path, FileUse::kKept);
  // The name was taken again between the removal and the second creation; no third attempt is
  // made.
  if (file && !*file) return Error("staged file name taken: " + display_path(path));
  return file;
}

// Copies the entry's content into `out`, reading at most `limit` bytes; returns how many were copied. A stop request
// ends the copy between two buffers.
Result<std::uint64_t> copy_entry(ZipEntryReader& entry, WritableFile& out, std::uint64_t limit,
                                 const Interrupt& interrupt) {
  std::array<std::byte, kCopyBlock> buffer;
  std::uint64_t copied = 0;
  // Copying stops at `limit` or at the entry's end, whichever comes first. Example: with limit 101
  // and a 300-byte entry, one read of 101 bytes is made and 101 is returned.
  while (copied < limit) {
    // The check comes before each read, so a stop requested while a buffer is being written ends
    // the copy before the next buffer.
    if (Result<void> going_on = check_interrupt(interrupt); !going_on) return going_on.error();
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), limit - copied));
    Result<std::size_t> got = entry.read(std::span(buffer).first(wanted));
    if (!got) return got.error();
    // A read of zero bytes is the entry's end; a short entry returns a count below `limit` here.
    if (*got == 0) break;
    if (Result<void> written = out.write(std::string_view(reinterpret_cast<const char*>(buffer.data()), *got));
        !written) {
      return written.error();
    }
    copied += *got;
  }
  return copied;
}

}  // namespace

// exchange leaves `other` with an empty path, so its destructor's remove() does nothing and only
// one owner deletes the folder.
StagingFolder::StagingFolder(StagingFolder&& other) noexcept
    : files_(other.files_), path_(std::exchange(other.path_, {})) {}

StagingFolder& StagingFolder::operator=(StagingFolder&& other) noexcept {
  if (this != &other) {
    // The folder this object held is deleted before it takes over another; the self-move check
    // keeps it from deleting the folder it would keep.
    remove();
    files_ = other.files_;
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

StagingFolder::~StagingFolder() { remove(); }

std::filesystem::path StagingFolder::staged_path(std::size_t position) const {
  return path_ / std::to_string(position);
}

void StagingFolder::remove() {
  if (path_.empty()) return;
  // The folder holds files only; whatever cannot be removed stays, and so does the folder then.
  if (Result<std::vector<FolderEntry>> entries = files_->list_folder(path_)) {
    for (const FolderEntry& entry : *entries) (void)files_->remove_file(path_ / entry.name);
  }
  (void)files_->remove_folder(path_);
  // Once the path is empty, any later call returns at once, the destructor's included.
  path_.clear();
}

Result<StagingFolder> create_staging_folder(FileSystem& files, RandomSource& random,
                                            const std::filesystem::path& cache_dir) {
  Result<std::filesystem::path> folder = absolute_folder(cache_dir);
  if (!folder) return folder.error();
  // The lambda passes on create_new_folder's false for a taken name, and the helper then draws
  // another name.
  Result<std::filesystem::path> path = create_with_random_name(
      random, *folder, kStagingFolderPrefix,
      [&files](const std::filesystem::path& candidate) { return files.create_new_folder(candidate); });
  if (!path) return path.error();
  return StagingFolder(files, std::move(*path));
}

Result<StagingArchive> StagingArchive::open(FileReader& reader, const std::filesystem::path& path) {
  Result<std::unique_ptr<RandomAccessFile>> file = reader.open_random_access(path);
  if (!file) return file.error();
  // The reader is built over the opened file. Moving the unique_ptr afterwards does not move the
  // file object, so the reader's reference stays valid.
  Result<ZipArchive> zip = ZipArchive::read(**file);
  if (!zip) return zip.error();
  return StagingArchive(path, std::move(*file), std::move(*zip));
}

Result<void> stage_from_archive(FileSystem& files, FileReader& reader, const Interrupt& interrupt,
                                const std::filesystem::path& archive, const FileSpec& spec,
                                const std::filesystem::path& staged) {
  Result<StagingArchive> opened = StagingArchive::open(reader, archive);
  if (!opened) return opened.error();
  // The archive opened here is closed on return; staging several files from one archive this way
  // reopens it for each file.
  return stage_from_archive(files, reader, interrupt, *opened, spec, staged);
}

Result<void> stage_from_archive(FileSystem& files, FileReader& reader, const Interrupt& interrupt,
                                const StagingArchive& archive, const FileSpec& spec,
                                const std::filesystem::path& staged) {
  const ZipArchive* zip = &archive.zip();

  // Built once, so lookup and open failures both put this prefix before the reader's own message,
  // e.g. "Entree ZIP manquante : Hello.txt: no entry of that name".
  const std::string missing = "Entree ZIP manquante : " + safe_text(spec.entry);
  Result<const ZipEntry*> found = zip->lookup(spec.entry);
  if (!found) return std::move(found.error()).context(missing);
  const ZipEntry* entry = *found;
  Result<ZipEntryReader> content = zip->open(*entry);
  if (!content) return std::move(content.error()).context(missing);

  if (!entry->is_enclosed() || entry->is_folder()) return Error("Entree ZIP invalide");
  constexpr std::uint32_t kFileTypeMask = 0xF000;
  constexpr std::uint32_t kSymbolicLink = 0xA000;
  // The high four bits of a Unix mode hold the file type, and 0xA000 there is a symbolic link. An
  // entry without a Unix mode skips this check.
  if (const std::optional<std::uint32_t> mode = entry->unix_mode(); mode && (*mode & kFileTypeMask) == kSymbolicLink) {
    return Error("Lien symbolique dans le ZIP");
  }
  // A wrong declared size is refused before any file is created, so nothing is staged.
  if (entry->size != spec.size) return Error("Taille de fichier incorrecte : " + safe_text(spec.target));

  {
    Result<std::unique_ptr<WritableFile>> out = create_replacing(files, staged);
    if (!out) return out.error();
    // One byte more than the manifest's size is what shows an entry longer than announced.
    const std::uint64_t limit = spec.size == std::numeric_limits<std::uint64_t>::max() ? spec.size : spec.size + 1;
    Result<std::uint64_t> copied = copy_entry(*content, **out, limit, interrupt);
    if (!copied) return copied.error();
    // Too many and too few bytes both end here, and the bytes already copied stay in the staged
    // file.
    if (*copied != spec.size) return Error("Fichier ZIP trop grand ou tronque : " + safe_text(spec.target));
  }

  // The writer's block has ended, so the digest is read back from the file by its path.
  Result<std::string> digest = sha256_file(reader, staged);
  if (!digest) return digest.error();
  if (!digest_matches(spec.sha256, *digest)) return Error("SHA256 incorrect : " + safe_text(spec.target));
  return ok();
}

Result<void> stage_from_local(FileSystem& files, FileReader& reader, const std::filesystem::path& source,
                              const FileSpec& spec, const std::filesystem::path& staged) {
  // A false result means `staged` already exists; unlike the archive path, this path does not
  // replace it.
  Result<bool> copied = files.copy_to_new_file(source, staged);
  if (!copied) return copied.error();
  if (!*copied) return Error("staged file name taken: " + display_path(staged));
  Result<std::string> digest = sha256_file(reader, staged);
  if (!digest) return digest.error();
  // The digest comes from the copy, so a source that changed after the plan fails here even though
  // the copy itself succeeded.
  if (!digest_matches(spec.sha256, *digest)) return Error("Fichier local modifie pendant la preparation");
  return ok();
}

}  // namespace kvr
