#include "engine/plugin_scan.h"

#include <utility>

#include "manifest/game_layout.h"
#include "manifest/path_rules.h"
#include "platform/text.h"

namespace kvr {
namespace {

using NativeString = std::filesystem::path::string_type;

}  // namespace

std::string PluginFile::relative_text() const {
  NativeString relative = path.substr(relative_start);
  for (auto& c : relative) {
    if (c == std::filesystem::path::preferred_separator) c = '/';
  }
  return display_path(std::filesystem::path(std::move(relative)));
}

std::string PluginFile::name_text() const { return display_path(std::filesystem::path(path.substr(name_start))); }

Result<std::vector<PluginFile>> scan_plugin_files(FileQueries& files, const std::filesystem::path& game_dir) {
  Result<std::filesystem::path> plugins = safe_join(files, game_dir, std::filesystem::path(kPluginsFolder));
  if (!plugins) return plugins.error();
  std::vector<PluginFile> found;
  if (!files.attributes_if_present(*plugins, LinkMode::kFollow)) return found;

  // safe_join ends the path with the two components as written here.
  const auto relative_start = static_cast<std::uint32_t>(plugins->native().size() - kPluginsFolder.size());
  std::vector<NativeString> pending{plugins->native()};
  while (!pending.empty()) {
    const NativeString folder = std::move(pending.back());
    pending.pop_back();
    // Each entry is counted as it is read, so the limit also bounds what is held of a folder that is too big.
    Result<void> listed = files.visit_folder(folder, [&](FolderEntry&& entry) -> Result<void> {
      // A link or junction could lead anywhere, even back up the tree: it is neither listed nor entered.
      if (entry.is_link) return ok();
      NativeString path;
      path.reserve(folder.size() + 1 + entry.name.native().size());
      path.append(folder).push_back(std::filesystem::path::preferred_separator);
      path.append(entry.name.native());
      if (entry.kind == FileKind::kDirectory) {
        pending.push_back(std::move(path));
      } else {
        found.push_back(PluginFile{std::move(path), relative_start, static_cast<std::uint32_t>(folder.size() + 1)});
      }
      if (pending.size() + found.size() > kMaxPluginEntries) return Error("Trop de fichiers dans BepInEx/plugins");
      return ok();
    });
    if (!listed) return listed.error();
  }
  // The list lives as long as the plan is built: without the room left by its growth, up to a third of it.
  found.shrink_to_fit();
  return found;
}

}  // namespace kvr
