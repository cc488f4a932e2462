// What the manifest says of one package's archive, read from the archive itself: its size and digest, and for every
// entry a rule takes, the entry, its target, size, digest and mode, each entry held to what the client's ZIP reader
// accepts when it extracts it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "manifest/manifest.h"
#include "pack/pack_file.h"
#include "platform/file_reader.h"
#include "platform/interrupt.h"

namespace kvr {

struct ArchiveDigest {
  std::string sha256;  // lower case
  std::uint64_t bytes = 0;
};

// The digest and size of the whole file, in one pass. Errors: the reader's, unchanged.
Result<ArchiveDigest> digest_archive(FileReader& reader, const std::filesystem::path& path);

// One installed file and the rule (its index in the package's files) that took it.
struct ScannedFile {
  FileSpec spec;
  std::size_t rule = 0;
};

struct ArchiveScan {
  std::vector<ScannedFile> files;  // ordered by entry name, byte for byte
  std::vector<PackFault> faults;
  bool readable = false;  // the central directory was read: the files are all the archive offers
};

// Applies the package's rules to the file entries of the ZIP archive at `path` (folder entries are skipped, entries
// no rule takes are left out) and reads each taken entry as the client will: found first under its own name, opened
// (compression method, encryption, local header), enclosed, not a symbolic link, and decompressed in full with its
// CRC-32, its size the declared one. Every fault is reported, each text starting with `where`: at `archive_line` an
// archive that is not a ZIP the reader accepts ("archive " + label + " illisible : " + the reader's error); at the
// rule's line an entry refused ("entree " + name + " -> " + target + " : " + why) and a rule that takes nothing
// ("la regle ne prend aucune entree de l'archive : " + from). A stop request ends the reading with
// stop_request_error() as a fault's text.
ArchiveScan scan_archive(FileReader& reader, const std::filesystem::path& path, std::string_view label,
                         const PackPackage& package, std::size_t archive_line, std::string_view where,
                         const Interrupt& interrupt);

}  // namespace kvr
