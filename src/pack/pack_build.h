// `kvr-pack build`: the manifest of a pack file, written only when every check the client makes, and the operator's
// own, holds for it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "common/error.h"
#include "manifest/manifest.h"
#include "pack/pack_file.h"
#include "platform/console.h"
#include "platform/file_reader.h"
#include "platform/file_system.h"
#include "platform/interrupt.h"
#include "platform/random_source.h"

namespace kvr {

struct PackServices {
  FileSystem& files;
  FileReader& reader;
  RandomSource& random;
  const Interrupt& interrupt;
  OutputSink& out;  // progress lines
};

inline constexpr std::uint64_t kMaxPackFileBytes = 16 * 1024 * 1024;

// The manifest of `pack`, whose archives are found relative to `folder` or fetched from their URL (into a temporary
// folder, removed before returning) through a client under the access policy of `pack.manifest_url`.
//
// The manifest: schema_version 1, the packages in the pack file's order, each package's files ordered by entry name,
// the archives' and entries' true sizes and lower-case digests, and as revision the SHA-256 of serialize_packages of
// its packages. Faults, all of them, in pack file order: the manifest URL refused by parse_manifest_url; a package URL
// that does not parse or that is_allowed_source refuses ("Source non autorisee pour " + id); the rules' form
// (rule_form_faults); each archive's (scan_archive); a download that fails; and every fault of find_manifest_faults
// over the result, with the line of the rule, package or key it concerns (the faults that judge the whole pack are
// left out while an archive could not be read). Errors: a stop request.
Result<Checked<Manifest>> build_manifest(const PackServices& services, const PackFile& pack,
                                         const std::filesystem::path& folder, bool allow_local_http);

// Reads the pack file at `pack_path`, builds its manifest and writes it to `output` (through a temporary file
// renamed into place, so that a reader sees the old manifest or the new one), followed by a line feed. Nothing is
// written when there is a fault. Errors: reading the pack file ("Lecture de " + path, over the reader's error),
// writing the manifest ("Ecriture de " + path, over the file system's error), build_manifest's.
Result<Checked<Manifest>> build_pack(const PackServices& services, const std::filesystem::path& pack_path,
                                     const std::filesystem::path& output, bool allow_local_http);

}  // namespace kvr
