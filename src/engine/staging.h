// The staging folder and the two ways a file gets into it: extracted from its package's archive or copied from an
// identical file already on disk. Every staged file is checked against the manifest before anything else uses it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "common/error.h"
#include "manifest/manifest.h"
#include "network/cache_layout.h"
#include "platform/file_reader.h"
#include "platform/file_system.h"
#include "platform/interrupt.h"
#include "platform/random_source.h"
#include "zip/zip_archive.h"

namespace kvr {

// The name of every staging folder starts with this.

// A folder "kvr-stage-" + six random characters in the cache folder, holding the staged files directly. It removes
// itself and every file in it when destroyed; failures to remove are ignored. Move-only. The FileSystem it was made
// with must outlive it.
class StagingFolder {
 public:
  StagingFolder(StagingFolder&& other) noexcept;
  StagingFolder& operator=(StagingFolder&& other) noexcept;
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;
  ~StagingFolder();

  // The folder's absolute path.
  const std::filesystem::path& path() const { return path_; }

  // The path of the staged file at `position` in the staging order: "0", "1", ... inside the folder.
  std::filesystem::path staged_path(std::size_t position) const;

 private:
  friend Result<StagingFolder> create_staging_folder(FileSystem&, RandomSource&, const std::filesystem::path&);
  StagingFolder(FileSystem& files, std::filesystem::path path) : files_(&files), path_(std::move(path)) {}
  void remove();

  FileSystem* files_;
  std::filesystem::path path_;  // empty once moved from
};

// Creates the staging folder in `cache_dir` (made absolute against the current folder when relative), which must
// exist. A name that is taken is drawn again; after 65,536 taken names: "too many temporary files exist". Other
// failures: the system's error.
Result<StagingFolder> create_staging_folder(FileSystem& files, RandomSource& random,
                                            const std::filesystem::path& cache_dir);

// A package's archive opened once for every file staged from it: the file stays open, and its central directory,
// read once, finds each entry by name. What it holds grows with the archive's entries, not with the files staged.
// Move-only.
class StagingArchive {
 public:
  // Opens the archive at `path` and reads its central directory. Errors: the system's error opening the file, then
  // the ZIP reader's error on its directory, unchanged.
  static Result<StagingArchive> open(FileReader& reader, const std::filesystem::path& path);

  const std::filesystem::path& path() const { return path_; }
  const ZipArchive& zip() const { return zip_; }

 private:
  StagingArchive(std::filesystem::path path, std::unique_ptr<RandomAccessFile> file, ZipArchive zip)
      : path_(std::move(path)), file_(std::move(file)), zip_(std::move(zip)) {}

  std::filesystem::path path_;
  std::unique_ptr<RandomAccessFile> file_;  // read through zip_, which points to it
  ZipArchive zip_;
};

// Extracts the entry `spec.entry` of the archive at `archive` into the new file `staged` (an existing file of that
// name is replaced) and checks its size and digest against `spec`. Errors, in the order they are checked: the
// system's error opening the archive; the ZIP reader's error on its directory; "Entree ZIP manquante : " + entry
// over the reader's refusal ("no entry of that name" when it is absent); "Entree ZIP invalide" for a name that leaves
// the archive or a folder entry; "Lien symbolique dans le ZIP"; "Taille de fichier incorrecte : " + target for a
// declared size other than the manifest's; the system's error creating the file; a read error (corrupt data, CRC-32)
// or write error unchanged; interrupted_error() when a stop is requested during the copy (looked at once per
// buffer); "Fichier ZIP trop grand ou tronque : " + target; the error of sha256_file; "SHA256 incorrect : " +
// target. A staged file that failed a check or was cut short is left for the folder's removal.
Result<void> stage_from_archive(FileSystem& files, FileReader& reader, const Interrupt& interrupt,
                                const std::filesystem::path& archive, const FileSpec& spec,
                                const std::filesystem::path& staged);

// The same from an archive already open: the errors after those of opening it, in the same order.
Result<void> stage_from_archive(FileSystem& files, FileReader& reader, const Interrupt& interrupt,
                                const StagingArchive& archive, const FileSpec& spec,
                                const std::filesystem::path& staged);

// Copies the file `source` to the new file `staged` and checks the copy's digest against `spec`. Errors: the system's
// error of the copy, "staged file name taken: " + path when `staged` exists, the error of sha256_file, or "Fichier
// local modifie pendant la preparation" when the copy's digest differs (the source changed since the plan checked
// it).
Result<void> stage_from_local(FileSystem& files, FileReader& reader, const std::filesystem::path& source,
                              const FileSpec& spec, const std::filesystem::path& staged);

}  // namespace kvr
