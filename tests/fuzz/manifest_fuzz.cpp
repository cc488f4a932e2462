// Fuzz target: reading and validating any bytes as a manifest must never crash, and whatever is read must survive a
// round trip through the package list text unchanged (so the text that tells two packs apart loses nothing).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "manifest/manifest.h"
#include "manifest/manifest_validation.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const kvr::Result<kvr::Manifest> manifest = kvr::parse_manifest(bytes);
  if (!manifest) return 0;

  const std::string packages = kvr::serialize_packages(manifest->packages);
  const std::string again =
      R"({"schema_version":1,"revision":"","server":"","game_version":"","packages":)" + packages + "}";
  const kvr::Result<kvr::Manifest> reread = kvr::parse_manifest(again);
  if (!reread || reread->packages != manifest->packages) std::abort();

  if (kvr::validate_manifest(*manifest)) {
    if (manifest->schema_version != 1 || manifest->packages.empty() || manifest->packages.size() > kvr::kMaxPackages) {
      std::abort();
    }
    std::size_t files = 0;
    for (const kvr::Package& package : manifest->packages) {
      if (package.files.empty() || package.bytes == 0 || package.bytes > kvr::kMaxArchiveBytes) std::abort();
      files += package.files.size();
    }
    if (files > kvr::kMaxFiles) std::abort();
  }
  return 0;
}
