/*
 * Reads a package's ZIP archive in two independent ways. digest_archive hashes the whole file
 * sequentially in 64 KiB chunks. scan_archive opens the file for random access and walks the
 * central directory. It matches each file entry to one of the package's rules and checks it as the
 * client would: first under its name, opened, enclosed, not a link, and of its declared length.
 * Faults are collected rather than returned, so one refused entry does not stop the rest. At the
 * end, rules that took nothing are reported and the taken files are sorted by entry name.
 */
#include "pack/archive_scan.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>
#include <memory>
#include <optional>
#include <span>

#include "common/safe_text.h"
#include "pack/pack_rules.h"
#include "platform/sha256.h"
#include "zip/zip_archive.h"

namespace kvr {
namespace {

// One buffer of this size is allocated per call and reused for every read, including every entry
// of a scan.
constexpr std::size_t kBufferBytes = 65536;
// The file-type bits of a Unix mode and the value they take for a symbolic link, as in POSIX
// S_IFMT and S_IFLNK.
constexpr std::uint32_t kFileTypeMask = 0xF000;
constexpr std::uint32_t kSymbolicLink = 0xA000;

// Two lower-case digits per byte, high nibble first: byte 0xA5 gives "a5", so a 32-byte digest
// gives 64 characters.
std::string hex(const Sha256Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(digest.size() * 2);
  for (const std::uint8_t byte : digest) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0xF]);
  }
  return text;
}

struct EntryContent {
  std::string sha256;
  std::uint64_t size = 0;
};

// The entry's content read as the client's staging reads it: at most one byte past the declared size, so that an
// entry longer than it says is seen, and through to the CRC-32 check when it is not.
Result<EntryContent> read_entry(const ZipArchive& zip, const ZipEntry& entry, std::span<std::byte> buffer) {
  // Opening comes first, so a method, encryption or local-header problem is reported before the
  // enclosure and link checks.
  Result<ZipEntryReader> content = zip.open(entry);
  if (!content) return std::move(content.error()).context("Entree ZIP refusee");
  if (!entry.is_enclosed()) return Error("Entree ZIP invalide");
  if (const std::optional<std::uint32_t> mode = entry.unix_mode(); mode && (*mode & kFileTypeMask) == kSymbolicLink) {
    return Error("Lien symbolique dans le ZIP");
  }
  Sha256 hash;
  // One byte past the declared size lets an overlong entry show itself: a declared size of 25
  // gives a limit of 26, and reading 26 bytes then fails the size check. At the largest uint64
  // value, adding one would wrap to zero, so the limit stays at the declared size.
  const std::uint64_t limit = entry.size == std::numeric_limits<std::uint64_t>::max() ? entry.size : entry.size + 1;
  std::uint64_t read = 0;
  for (;;) {
    // The request never exceeds what is left before the limit, so `read` never passes it.
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), limit - read));
    Result<std::size_t> got = content->read(buffer.first(wanted));
    if (!got) return got.error();
    // Zero bytes marks the end of the entry's data; a short entry stops here with `read` below the
    // declared size.
    if (*got == 0) break;
    hash.update(buffer.first(*got));
    read += *got;
    if (read == limit) break;
  }
  // A read that ends at the declared size has seen the reader's end, which checked the CRC-32.
  if (read != entry.size) return Error("Fichier ZIP trop grand ou tronque");
  return EntryContent{hex(hash.finish()), read};
}

}  // namespace

// Has no size cap and does no ZIP parsing: any readable file yields a digest and its byte count.
Result<ArchiveDigest> digest_archive(FileReader& reader, const std::filesystem::path& path) {
  Result<std::unique_ptr<ReadableFile>> file = reader.open(path);
  if (!file) return file.error();
  auto buffer = std::make_unique_for_overwrite<std::byte[]>(kBufferBytes);
  Sha256 hash;
  std::uint64_t bytes = 0;
  for (;;) {
    Result<std::size_t> got = (*file)->read(std::span(buffer.get(), kBufferBytes));
    if (!got) return got.error();
    if (*got == 0) break;
    hash.update(std::span(buffer.get(), *got));
    bytes += *got;
  }
  return ArchiveDigest{hex(hash.finish()), bytes};
}

ArchiveScan scan_archive(FileReader& reader, const std::filesystem::path& path, std::string_view label,
                         const PackPackage& package, std::size_t archive_line, std::string_view where,
                         const Interrupt& interrupt) {
  ArchiveScan scan;
  const std::string prefix(where);
  // Every archive-level fault is placed at `archive_line` and carries the label and the reader's
  // own error text.
  const auto unreadable = [&](const Error& error) {
    scan.faults.push_back(
        {archive_line, prefix + "archive " + std::string(label) + " illisible : " + error.to_string()});
  };
  Result<std::unique_ptr<RandomAccessFile>> file = reader.open_random_access(path);
  if (!file) {
    unreadable(file.error());
    return scan;
  }
  Result<ZipArchive> zip = ZipArchive::read(**file);
  if (!zip) {
    unreadable(zip.error());
    return scan;
  }
  // Set only once the central directory is parsed; the caller uses it to tell a scanned archive
  // from one that could not be opened.
  scan.readable = true;

  // One flag per rule, set when the rule matches an entry at all, even if that entry is later
  // refused.
  std::vector<bool> used(package.files.size(), false);
  auto buffer = std::make_unique_for_overwrite<std::byte[]>(kBufferBytes);
  for (const ZipEntry& entry : zip->entries()) {
    // Checked before each entry. A stop adds a line-0 fault and returns what was gathered so far,
    // skipping the unused-rule report and the sort.
    if (interrupt.requested()) {
      scan.faults.push_back({0, stop_request_error().to_string()});
      return scan;
    }
    if (entry.is_folder()) continue;
    const std::string view = rule_view(entry.name);
    const std::optional<std::size_t> rule = find_rule(package.files, view);
    if (!rule) continue;
    // Marked before the duplicate and content checks, so a rule whose entries are all refused is
    // not also reported as taking nothing.
    used[*rule] = true;
    const PackRule& taken = package.files[*rule];
    const std::string target = rule_target(taken, view);
    const auto refuse = [&](const std::string& why) {
      scan.faults.push_back(
          {taken.line, prefix + "entree " + safe_text(entry.name) + " -> " + safe_text(target) + " : " + why});
    };
    // The client looks an entry up by its name and takes the first of that name.
    if (zip->find(entry.name) != &entry) {
      refuse("une autre entree de l'archive porte ce nom");
      continue;
    }
    Result<EntryContent> content = read_entry(*zip, entry, std::span(buffer.get(), kBufferBytes));
    if (!content) {
      refuse(content.error().to_string());
      continue;
    }
    // The rule index travels with the spec so that faults found later on the manifest can be
    // placed back at the rule's line.
    scan.files.push_back({FileSpec{entry.name, target, std::move(content->sha256), content->size, taken.mode}, *rule});
  }
  for (std::size_t i = 0; i < used.size(); ++i) {
    // A second rule with the same `from` never takes anything; rule_form_faults names it already.
    const auto same_from = [&](const PackRule& other) { return other.from == package.files[i].from; };
    if (!used[i] &&
        std::none_of(package.files.begin(), package.files.begin() + static_cast<std::ptrdiff_t>(i), same_from)) {
      scan.faults.push_back({package.files[i].line, prefix + "la regle ne prend aucune entree de l'archive : " +
                                                        safe_text(package.files[i].from)});
    }
  }
  // Ordered by std::string's byte-wise comparison of entry names, whatever the order of the
  // central directory.
  std::sort(scan.files.begin(), scan.files.end(),
            [](const ScannedFile& a, const ScannedFile& b) { return a.spec.entry < b.spec.entry; });
  return scan;
}

}  // namespace kvr
