// The archives of a published pack, downloaded and checked as the player's tool downloads and checks them.
#pragma once

#include <filesystem>
#include <vector>

#include "common/error.h"
#include "manifest/manifest.h"
#include "network/manifest_fetch.h"
#include "pack/pack_build.h"

namespace kvr {

// The verified archive of every package of `packages`, in order, through ensure_archive into `folder` (an empty
// folder, used as a download cache): its path, or ensure_archive's error for that package. Lines go to the
// services' output. One archive at a time, in the order given.
std::vector<Result<std::filesystem::path>> download_archives(const PackServices& services, const ManifestSource& source,
                                                             const std::filesystem::path& folder,
                                                             const std::vector<Package>& packages);

}  // namespace kvr
