// The layout of a Valheim game folder as the tool knows it: the game's program, BepInEx's folders and the loader's
// files. Every module that names a place in the game folder takes the name from here.
#pragma once

#include <string_view>

namespace kvr {

// The game's program, whose presence makes a folder a Valheim folder.
inline constexpr std::string_view kValheimExe = "valheim.exe";

// BepInEx's plugins folder, relative to the game folder, as the tool names it in paths and messages.
inline constexpr std::string_view kPluginsFolder = "BepInEx/plugins";

// The mod areas, lower-cased with "/", as targets are compared: the loader's files at the top of the game folder and
// BepInEx's folders.
inline constexpr std::string_view kModFiles[] = {"winhttp.dll", "doorstop_config.ini", ".doorstop_version"};
inline constexpr std::string_view kModFolders[] = {"bepinex/core/", "bepinex/plugins/", "bepinex/patchers/",
                                                   "bepinex/config/"};
inline constexpr std::string_view kPluginsPrefix = "bepinex/plugins/";

// The files without which BepInEx does not start, lower-cased: every pack installs them.
inline constexpr std::string_view kLoaderFiles[] = {"winhttp.dll", "bepinex/core/bepinex.preloader.dll"};

}  // namespace kvr
