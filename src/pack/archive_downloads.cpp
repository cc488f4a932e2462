/*
 * Hands every package to the network layer's ArchiveDownloads, which runs up to
 * kMaxConcurrentDownloads at once with AfterFailure::kGoOn, then collects one result per package,
 * in package order.
 */
#include "pack/archive_downloads.h"

#include <utility>

#include "network/archive_downloads.h"

namespace kvr {

std::vector<Result<std::filesystem::path>> download_archives(const PackServices& services, const ManifestSource& source,
                                                             const std::filesystem::path& folder,
                                                             const std::vector<Package>& packages) {
  // The pointers refer into `packages`, which outlives `downloads` within this call.
  std::vector<const Package*> list;
  list.reserve(packages.size());
  for (const Package& package : packages) list.push_back(&package);
  ArchiveDownloads downloads(services.files, services.reader, services.random, source, folder, std::move(list),
                             kMaxConcurrentDownloads, {}, AfterFailure::kGoOn);
  std::vector<Result<std::filesystem::path>> archives;
  archives.reserve(packages.size());
  for (std::size_t i = 0; i < packages.size(); ++i) archives.push_back(downloads.take(i, services.out));
  return archives;
}

}  // namespace kvr
