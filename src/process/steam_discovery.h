// Finding Valheim installations through Steam's own records: the Steam roots named by the registry, the Program
// Files folders and, for players on Linux, the usual Steam folders of the home folder; each root's library list; each
// library's app manifest of Valheim. Discovery only reads.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "platform/environment.h"
#include "platform/file_reader.h"
#include "platform/file_system.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace kvr {

// Steam's app id of Valheim.
inline constexpr std::string_view kValheimAppId = "892970";

// Where the frame gets its candidate game folders from; its tests hand in their own.
class InstallFinder {
 public:
  virtual ~InstallFinder() = default;
  // See the free function of the same name.
  virtual Result<std::vector<std::filesystem::path>> find_valheim_installs() = 0;
};

// The services discovery reads through; all must outlive the call.
struct SteamSources {
  Registry& registry;
  Environment& environment;  // ProgramFiles(x86) and ProgramFiles
  FileQueries& files;
  FileReader& reader;
  // Further Steam roots, taken after the registry and the Program Files folders, each only where it is a folder.
  std::vector<std::filesystem::path> user_roots;
};

// Every folder that Steam's records name as Valheim's and that holds the regular file valheim.exe: canonical, in
// discovery order, without repeats (by path_key). Empty when there is none, which is not an error. Fails, each time
// with the cause beneath, with "opening HKCU Steam registry key", "opening HKLM Steam registry key", "reading Steam
// registry value <value name>" (also for a value that is not text), "reading Steam library list at <file>" or
// "reading Valheim manifest at <file>" (text that is not UTF-8), "parsing <file>" (the VDF reader's message beneath)
// or "canonicalizing Valheim install at <folder>". A registry value that is blank (empty or only Unicode white
// space) names no Steam root; REG_EXPAND_SZ references are not expanded.
// Passed over silently: missing keys, values and variables; library lists and app manifests that are missing or
// cannot be opened or read, whatever the reason (also one that is not a regular file or holds more than 16 MiB), so
// that a library out of reach does not hide the others; files of an unexpected shape (a library path or an
// installdir holding a NUL among them).
Result<std::vector<std::filesystem::path>> find_valheim_installs(const SteamSources& sources);

// The comparison key of a folder path: its text (U+FFFD for what is not Unicode) and, where paths fold case
// (`fold_ascii_case`, by default paths_fold_ascii_case(): on Windows), with every "/" turned into "\" and A-Z
// lower-cased; nothing else changes. On POSIX, where "Lib" and "lib" are two folders, the text alone.
std::string path_key(const std::filesystem::path& path, bool fold_ascii_case = paths_fold_ascii_case());

// The finder over the machine's own registry, environment and files. Its user roots, where the system keeps no
// registry (registry_free_home): ".steam/steam", ".local/share/Steam" and the Flatpak's
// ".var/app/com.valvesoftware.Steam/.local/share/Steam" below the home folder, in that order; none otherwise. The
// services must outlive it.
std::unique_ptr<InstallFinder> make_install_finder(Registry& registry, Environment& environment, FileQueries& files,
                                                   FileReader& reader);

}  // namespace kvr
