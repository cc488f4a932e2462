#include "main/cache_folder.h"

#include <optional>

#include "network/cache_layout.h"
#include "platform/user_home.h"

namespace kvr {

Result<std::filesystem::path> cache_folder(const Args& args, Environment& environment) {
  if (args.cache_dir) return *args.cache_dir;
  if (std::optional<std::filesystem::path::string_type> local = environment.get("LOCALAPPDATA")) {
    return std::filesystem::path(*local) / kCacheBelowLocalAppData;
  }
  // A Linux player (a Steam Deck) has no LOCALAPPDATA: the cache goes where Linux programs keep theirs.
  if (std::optional<std::filesystem::path> caches = user_cache_home(environment))
    return *caches / kCacheBelowUserCaches;
  return Error("LOCALAPPDATA absent ; utilisez --cache-dir");
}

}  // namespace kvr
