// The layout of the download cache folder: where the verified archives, the downloads under way, the staging folders
// and the clock probe go, and where the folder itself is when the player names none.
#pragma once

#include <string_view>

namespace kvr {

// The verified archives: kArchivesFolderName / (the digest with its letters lower-cased + ".zip"); downloads under
// way beside them, under the platform's temporary names (kTemporaryFilePrefix + six characters).
inline constexpr std::string_view kArchivesFolderName = "archives";

// A run's staging folder: kStagingFolderPrefix + six random characters, in the cache folder.
inline constexpr std::string_view kStagingFolderPrefix = "kvr-stage-";

// The file that reads the file system's clock for the cache's cleanup: kClockProbePrefix + six random characters, in
// the cache folder, removed at once.
inline constexpr std::string_view kClockProbePrefix = ".kvr-clock-";

// The cache folder below the user's local application data (LOCALAPPDATA), with its forward slash.
inline constexpr std::string_view kCacheBelowLocalAppData = "KVRModManager/cache";
// The cache folder below the folder the system keeps for the user's program caches (Linux).
inline constexpr std::string_view kCacheBelowUserCaches = "kvr-mod-manager";

}  // namespace kvr
