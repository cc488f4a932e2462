// The download cache of package archives: an archive gets its final name in the cache only once its size and
// SHA-256 prove it to be the one the manifest names, and a later run reuses it after proving that again.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/error.h"
#include "manifest/manifest.h"
#include "network/manifest_fetch.h"
#include "platform/console.h"
#include "platform/file_reader.h"
#include "platform/file_system.h"
#include "platform/random_source.h"

namespace kvr {

// cache_dir / "archives" / (the digest with its letters lower-cased + ".zip").
std::filesystem::path archive_path(const std::filesystem::path& cache_dir, std::string_view digest);

// The path of a verified copy of `package`'s archive under `cache_dir`.
//
// A regular file already at archive_path with the package's size and digest is reused ("  Cache verifie : " line).
// Otherwise the archive is downloaded through the source's client ("  Telechargement : " line, then a progress line
// per tenth for archives of 10,000,000 bytes and more) into a fresh temporary file in cache/archives, checked, and
// renamed over the final name. Lines go to `out`.
//
// Errors, each returned as it comes: the file system's (creating the folders, creating, writing, flushing or renaming
// the temporary file); "Cache illisible : " + the final name before any request, over the file system's error when
// that name cannot be looked at, or over "not a regular file" when it names a folder or anything else that is not a
// regular file (links followed); sha256_file's; the URL parser's for a package URL that does not parse;
// "Source non autorisee" for one the access policy refuses; the client's (see HttpClient::get);
// "Taille de l'archive inattendue : " + id when the declared length is not `bytes`, before any file is made;
// "Archive plus grande que prevu : " + id as soon as more than `bytes` arrive; "Telechargement incomplet : " + id
// when the body ends short; "SHA256 incorrect pour " + id. After any error no temporary file remains and nothing
// under a final name has changed; a wrong file under the final name stays until a good download replaces it.
// `stop` (may be null; must outlive the call) ends the download as the client's interrupt does.
Result<std::filesystem::path> ensure_archive(FileSystem& files, FileReader& reader, RandomSource& random,
                                             OutputSink& out, const ManifestSource& source,
                                             const std::filesystem::path& cache_dir, const Package& package,
                                             const Interrupt* stop = nullptr);

}  // namespace kvr
