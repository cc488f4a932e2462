// The cache folder's cleanup of what earlier runs left when they were killed before their own cleanup (a power cut,
// kill -9, the task manager): staging folders, and downloads under temporary names. Another run may use the same
// cache folder at this very moment (two game folders), so only what has not changed for a day is taken.
#pragma once

#include <chrono>
#include <filesystem>

#include "platform/file_system.h"
#include "platform/run_id_source.h"

namespace kvr {

// How long a leftover must have stood unchanged before it is removed.
inline constexpr std::chrono::hours kLeftoverAge{24};

// Removes from `cache_dir` every folder "kvr-stage-*" whose last write, and that of every file in it, is more than
// kLeftoverAge before `clock`'s time, with those files; and every file "archives/.tmp*" last written more than
// kLeftoverAge ago. A link, or an entry of another kind than these, under such a name is left alone: the tool makes
// none. Verified archives are never touched. Nothing here can fail the run: whatever cannot be listed, read or
// removed stays where it is.
void sweep_cache(FileSystem& files, RunIdSource& clock, const std::filesystem::path& cache_dir);

}  // namespace kvr
