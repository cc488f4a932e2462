// The cache folder's cleanup of what earlier runs left when they were killed before their own cleanup (a power cut,
// kill -9, the task manager): staging folders, and downloads under temporary names. Another run may use the same
// cache folder at this very moment (two game folders, or two machines sharing a network folder), so only what has
// not changed for a day is taken. The age is read on the file system's own clock, from a file made for the purpose:
// every time compared was then stamped by one clock, whatever this run's clock or another machine's says.
#pragma once

#include <chrono>
#include <filesystem>

#include "network/cache_layout.h"
#include "platform/file_system.h"
#include "platform/random_source.h"

namespace kvr {

// How long a leftover must have stood unchanged before it is removed.
inline constexpr std::chrono::hours kLeftoverAge{24};

// Reads "now" on the file system's clock: makes a new file in `cache_dir`, reads its last-write time and removes
// it; a probe left by a killed run more than kLeftoverAge ago goes as well. Then removes from `cache_dir` every
// folder "kvr-stage-*" whose last write, and that of every file in it, is more than kLeftoverAge before that time,
// with those files; and every file "archives/.tmp*" last written more than kLeftoverAge before it. A link, or an
// entry of another kind than these, under such a name is left alone: the tool makes none. Verified archives are
// never touched. Nothing here can fail the run: when the probe cannot be made or read nothing is removed, and
// whatever cannot be listed, read or removed stays where it is.
void sweep_cache(FileSystem& files, RandomSource& random, const std::filesystem::path& cache_dir);

}  // namespace kvr
