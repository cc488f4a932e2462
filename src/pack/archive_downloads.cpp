#include "pack/archive_downloads.h"

#include "network/archive_cache.h"

namespace kvr {

std::vector<Result<std::filesystem::path>> download_archives(const PackServices& services, const ManifestSource& source,
                                                             const std::filesystem::path& folder,
                                                             const std::vector<Package>& packages) {
  std::vector<Result<std::filesystem::path>> archives;
  archives.reserve(packages.size());
  for (const Package& package : packages) {
    if (services.interrupt.requested()) {
      archives.emplace_back(stop_request_error());
      continue;
    }
    archives.push_back(
        ensure_archive(services.files, services.reader, services.random, services.out, source, folder, package));
  }
  return archives;
}

}  // namespace kvr
