// The rules that keep a path from the server, or from the tool's own records, harmless: relative, made of names that
// Windows stores unchanged, inside the mod areas of the game folder, and joined to a folder without crossing a link.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/error.h"
#include "platform/file_system.h"

namespace kvr {

inline constexpr std::size_t kMaxRelativePathBytes = 1024;

// Checks that `text` (UTF-8) is a relative path of plain components, a backslash counting as "/", and returns its
// components joined with the platform's separator. Errors (each naming `text` as received, through safe_text, so
// that a control character or a byte that is not UTF-8 cannot reach the console raw): "Chemin invalide" (empty or
// over 1,024 bytes), "Chemin non relatif : ", "Suffixe de chemin interdit : ", "Caractere de chemin interdit : ",
// "Nom Windows reserve : ".
Result<std::filesystem::path> check_relative_path(std::string_view text);

// check_relative_path for a destination in the game folder: "/" as the only separator ("La destination doit utiliser
// des / : "), and inside the mod areas: winhttp.dll, doorstop_config.ini, .doorstop_version, or below bepinex/core/,
// bepinex/plugins/, bepinex/patchers/ or bepinex/config/, ASCII letter case ignored ("Destination hors des mods : ").
Result<std::filesystem::path> check_destination(std::string_view text);

// `base` (trusted, not examined) with the components of `relative` appended one by one. Each path built on the way is
// examined without following links: a link, junction or other reparse point fails with "Lien ou jonction refuse : "
// + that path; once a component does not exist nothing further is examined; any other failure of the query is
// "Acces a " + that path over the system's error. A component that is not a plain name (root, drive, a leading ".",
// "..") fails with "Chemin relatif attendu".
Result<std::filesystem::path> safe_join(FileQueries& files, const std::filesystem::path& base,
                                        const std::filesystem::path& relative);

}  // namespace kvr
