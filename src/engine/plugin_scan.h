// The scan of the game folder's plugins folder: every file below it, in a compact form, for the plan to find old
// copies and local sources of the manifest's plugins.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/error.h"
#include "platform/file_system.h"

namespace kvr {

inline constexpr std::size_t kMaxPluginEntries = 20000;

// A file found under BepInEx/plugins. The full path is one string in the system's form: a std::filesystem::path
// keeps each of its components apart as well, several times the memory over 20,000 files.
struct PluginFile {
  std::filesystem::path::string_type path;  // full path
  // Offsets in `path`, which is far shorter than 4 GiB: a system path holds at most tens of thousands of characters.
  std::uint32_t relative_start = 0;  // where "BepInEx" begins
  std::uint32_t name_start = 0;      // where the file's own name begins

  // "BepInEx/plugins/..." with "/" and the letter case the listing returned.
  std::string relative_text() const;
  // The file's own name, as display_path writes it.
  std::string name_text() const;
};

// The files under the game folder's BepInEx/plugins, depth first in the order the system lists them; links and
// junctions are neither listed nor entered. A missing plugins folder gives an empty list. Errors: safe_join's, the
// system's error for a folder that cannot be listed, and "Trop de fichiers dans BepInEx/plugins" when the folders
// waiting to be listed plus the files found exceed 20,000.
Result<std::vector<PluginFile>> scan_plugin_files(FileQueries& files, const std::filesystem::path& game_dir);

}  // namespace kvr
