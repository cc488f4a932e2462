#include "process/steam_discovery.h"

#include <cstdint>
#include <set>
#include <utility>

#include "common/ascii.h"
#include "common/unicode.h"
#include "common/utf8.h"
#include "manifest/game_layout.h"
#include "platform/text.h"
#include "platform/user_home.h"
#include "vdf/vdf.h"

namespace kvr {
namespace {

constexpr std::string_view kSteamKey = "Software\\Valve\\Steam";
// The most read of one of Steam's text files; real ones hold a few kilobytes.
constexpr std::uint64_t kMaxSteamFileBytes = std::uint64_t{16} << 20;

// Paths in the order first found, each path_key once; a repeat keeps the path as it was first written.
class PathList {
 public:
  void add(std::filesystem::path path) {
    if (keys_.insert(path_key(path)).second) paths_.push_back(std::move(path));
  }
  const std::vector<std::filesystem::path>& paths() const { return paths_; }
  std::vector<std::filesystem::path> take() && { return std::move(paths_); }

 private:
  std::vector<std::filesystem::path> paths_;
  std::set<std::string, std::less<>> keys_;
};

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

// The system reads a path only up to a NUL, so a text holding one would name another folder than it says.
bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// The text of the registry value `value_name` of the open `key`, when it names a Steam root: std::nullopt when the
// value is missing or blank (empty or only Unicode white space); otherwise the text untrimmed, REG_EXPAND_SZ
// references not expanded, the strings of a REG_MULTI_SZ joined by line feeds. Fails with "reading Steam registry
// value <value_name>", the registry's error beneath (also for a value that is not text).
Result<std::optional<std::string>> read_registry_path(RegistryKey& key, std::string_view value_name) {
  Result<std::optional<std::string>> text = key.read_text(value_name);
  if (!text) return std::move(text.error()).context("reading Steam registry value " + std::string(value_name));
  if (!*text || is_blank(**text)) return std::optional<std::string>();
  return text;
}

// The value `value_name` of Steam's key under `root` in `view`, when the key and a non-blank value exist.
Result<std::optional<std::string>> read_steam_key(Registry& registry, RegistryRoot root, RegistryView view,
                                                  std::string_view value_name, std::string_view failure) {
  Result<std::unique_ptr<RegistryKey>> key = registry.open_key(root, view, kSteamKey);
  if (!key) {
    if (key.error().is_not_found()) return std::optional<std::string>();
    return std::move(key.error()).context(std::string(failure));
  }
  // The key closes when `key` goes, right after its one value was read, on every path.
  return read_registry_path(**key, value_name);
}

// The registry's Steam roots, in the order read: the user's, then the machine's in its 32-bit and 64-bit views.
Result<void> add_registry_roots(Registry& registry, PathList& roots) {
  struct Source {
    RegistryRoot root;
    RegistryView view;
    std::string_view value_name;
    std::string_view failure;
  };
  static constexpr Source kSources[] = {
      {RegistryRoot::kCurrentUser, RegistryView::kDefault, "SteamPath", "opening HKCU Steam registry key"},
      {RegistryRoot::kLocalMachine, RegistryView::k32Bit, "InstallPath", "opening HKLM Steam registry key"},
      {RegistryRoot::kLocalMachine, RegistryView::k64Bit, "InstallPath", "opening HKLM Steam registry key"},
  };
  for (const Source& source : kSources) {
    Result<std::optional<std::string>> text =
        read_steam_key(registry, source.root, source.view, source.value_name, source.failure);
    if (!text) return text.error();
    if (*text) roots.add(path_from_utf8(**text));
  }
  return ok();
}

// The whole file as UTF-8 text, or std::nullopt when it cannot be had: absent, or not opened or not read for any
// other reason (a drive that is not ready, access refused, a name the system rejects, an I/O error, not a regular
// file, larger than kMaxSteamFileBytes). Steam keeps libraries on removable and network drives; one it cannot reach
// now must not hide the game in another, so its files count as absent. Bytes that were read but are not UTF-8 fail.
Result<std::optional<std::string>> read_text_file(FileReader& reader, const std::filesystem::path& path) {
  Result<std::string> bytes = read_whole_file(reader, path, kMaxSteamFileBytes);
  if (!bytes) return std::optional<std::string>();
  if (!is_valid_utf8(*bytes)) return Error("stream did not contain valid UTF-8");
  return std::optional<std::string>(std::move(*bytes));
}

// The VDF tree of `path`, or std::nullopt when the file cannot be had (read_text_file). `reading` names the file's
// role in the message of text that is not UTF-8.
Result<std::optional<VdfObject>> read_vdf_file(FileReader& reader, const std::filesystem::path& path,
                                               std::string_view reading) {
  Result<std::optional<std::string>> text = read_text_file(reader, path);
  if (!text) return std::move(text.error()).context(std::string(reading) + safe_path_text(path));
  if (!*text) return std::optional<VdfObject>();
  Result<VdfObject> root = parse_vdf(**text);
  if (!root) return std::move(root.error()).context("parsing " + safe_path_text(path));
  return std::optional<VdfObject>(std::move(*root));
}

const VdfObject* object_at(const VdfObject& object, std::string_view key) {
  const auto member = object.find(key);
  return member == object.end() ? nullptr : member->second.object();
}

const std::string* text_at(const VdfObject& object, std::string_view key) {
  const auto member = object.find(key);
  return member == object.end() ? nullptr : member->second.text();
}

// The libraries that the root's library list names, after the root itself.
Result<void> add_libraries(FileReader& reader, const std::filesystem::path& root, PathList& libraries) {
  libraries.add(root);
  Result<std::optional<VdfObject>> list =
      read_vdf_file(reader, root / "steamapps" / "libraryfolders.vdf", "reading Steam library list at ");
  if (!list) return list.error();
  if (!*list) return ok();
  const VdfObject* folders = object_at(**list, "libraryfolders");
  if (!folders) return ok();
  // Members come in key byte order: "10" before "2".
  for (const auto& [name, member] : *folders) {
    const VdfObject* library = member.object();
    const std::string* path = library ? text_at(*library, "path") : nullptr;
    if (path && !is_blank(*path) && !holds_nul(*path)) libraries.add(path_from_utf8(*path));
  }
  return ok();
}

// A folder name that stays inside steamapps/common: one component, no drive.
bool is_single_folder_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == std::string_view::npos &&
         !holds_nul(name);
}

// Valheim's folder in `library`, as its app manifest names it, when the manifest is Valheim's and well formed.
Result<std::optional<std::filesystem::path>> game_folder_of(FileReader& reader, const std::filesystem::path& library) {
  const std::filesystem::path manifest_path =
      library / "steamapps" / ("appmanifest_" + std::string(kValheimAppId) + ".acf");
  Result<std::optional<VdfObject>> manifest = read_vdf_file(reader, manifest_path, "reading Valheim manifest at ");
  if (!manifest) return manifest.error();
  if (!*manifest) return std::optional<std::filesystem::path>();
  const VdfObject* app = object_at(**manifest, "AppState");
  if (!app || app->empty()) return std::optional<std::filesystem::path>();
  const std::string* appid = text_at(*app, "appid");
  const std::string* installdir = text_at(*app, "installdir");
  if (!appid || *appid != kValheimAppId || !installdir || !is_single_folder_name(*installdir)) {
    return std::optional<std::filesystem::path>();
  }
  return std::optional<std::filesystem::path>(library / "steamapps" / "common" / path_from_utf8(*installdir));
}

// Where Steam keeps itself below the home folder of a system without a registry: the native install (".steam/steam"
// is usually a link to the second; repeats of a game folder are dropped after canonicalization) and the Flatpak's.
std::vector<std::filesystem::path> user_steam_roots(Environment& environment) {
  const std::optional<std::filesystem::path> home = registry_free_home(environment);
  if (!home) return {};
  return {*home / ".steam" / "steam", *home / ".local" / "share" / "Steam",
          *home / ".var" / "app" / "com.valvesoftware.Steam" / ".local" / "share" / "Steam"};
}

bool is_folder(FileQueries& files, const std::filesystem::path& path) {
  std::optional<FileAttributes> attributes = files.attributes_if_present(path, LinkMode::kFollow);
  return attributes && attributes->kind == FileKind::kDirectory;
}

class SteamInstallFinder final : public InstallFinder {
 public:
  explicit SteamInstallFinder(SteamSources sources) : sources_(std::move(sources)) {}
  Result<std::vector<std::filesystem::path>> find_valheim_installs() override {
    return kvr::find_valheim_installs(sources_);
  }

 private:
  SteamSources sources_;
};

}  // namespace

std::string path_key(const std::filesystem::path& path, bool fold_ascii_case) {
  if (!fold_ascii_case) return display_path(path);
  std::string key = ascii_lower(display_path(path));
  for (char& c : key) {
    if (c == '/') c = '\\';
  }
  return key;
}

Result<std::vector<std::filesystem::path>> find_valheim_installs(const SteamSources& sources) {
  PathList roots;
  Result<void> registry = add_registry_roots(sources.registry, roots);
  if (!registry) return registry.error();
  // The variables are used as they are, even empty.
  for (std::string_view variable : {"ProgramFiles(x86)", "ProgramFiles"}) {
    if (auto value = sources.environment.get(variable)) roots.add(std::filesystem::path(*value) / "Steam");
  }
  for (const std::filesystem::path& root : sources.user_roots) {
    if (is_folder(sources.files, root)) roots.add(root);
  }

  PathList libraries;
  for (const std::filesystem::path& root : roots.paths()) {
    Result<void> added = add_libraries(sources.reader, root, libraries);
    if (!added) return added.error();
  }

  PathList games;
  for (const std::filesystem::path& library : libraries.paths()) {
    Result<std::optional<std::filesystem::path>> game = game_folder_of(sources.reader, library);
    if (!game) return game.error();
    if (!*game) continue;
    std::optional<FileAttributes> exe = sources.files.attributes_if_present(**game / kValheimExe, LinkMode::kFollow);
    if (!exe || exe->kind != FileKind::kFile) continue;
    Result<std::filesystem::path> canonical = sources.files.canonicalize(**game);
    if (!canonical) {
      return std::move(canonical.error()).context("canonicalizing Valheim install at " + safe_path_text(**game));
    }
    games.add(std::move(*canonical));
  }
  return std::move(games).take();
}

std::unique_ptr<InstallFinder> make_install_finder(Registry& registry, Environment& environment, FileQueries& files,
                                                   FileReader& reader) {
  return std::make_unique<SteamInstallFinder>(
      SteamSources{registry, environment, files, reader, user_steam_roots(environment)});
}

}  // namespace kvr
