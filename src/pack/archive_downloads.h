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
// folder, used as a download cache): its path, or ensure_archive's error for that package. Several download at once,
// as the player's tool downloads them, and a failure stops none of the others; the lines go to the services' output
// as a one-by-one run would write them.
std::vector<Result<std::filesystem::path>> download_archives(const PackServices& services, const ManifestSource& source,
                                                             const std::filesystem::path& folder,
                                                             const std::vector<Package>& packages);

}  // namespace kvr
