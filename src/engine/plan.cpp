#include "engine/plan.h"

#include <set>
#include <unordered_set>

#include "common/ascii.h"
#include "common/safe_text.h"
#include "common/unicode.h"
#include "hashing/file_hash.h"
#include "manifest/path_rules.h"
#include "platform/text.h"

namespace kvr {
namespace {

constexpr std::string_view kPluginsPrefix = "bepinex/plugins/";

struct PendingFolder {
  std::filesystem::path path;
  std::string relative;
};

bool is_plugin_dll(std::string_view lowered_target) {
  return lowered_target.starts_with(kPluginsPrefix) && lowered_target.ends_with(".dll");
}

bool exists(FileSystem& files, const std::filesystem::path& path) {
  return files.attributes(path, LinkMode::kFollow).has_value();
}

// The first listed plugin file with the same name (ASCII case aside) and the expected content.
Result<std::optional<std::filesystem::path>> find_source(FileSystem& files, FileReader& reader,
                                                         const std::vector<PluginFile>& plugins,
                                                         std::string_view file_name, const FileSpec& spec,
                                                         DigestCache& cache) {
  for (const PluginFile& candidate : plugins) {
    if (!ascii_equal_ignoring_case(display_path(candidate.path.filename()), file_name)) continue;
    Result<bool> matches = file_matches(files, reader, candidate.path, spec.size, spec.sha256, cache);
    if (!matches) return matches.error();
    if (*matches) return std::optional(candidate.path);
  }
  return std::optional<std::filesystem::path>();
}

// Adds the files that an earlier install recorded, that the manifest dropped and that are still on disk.
Result<void> collect_old_files(FileSystem& files, const std::filesystem::path& game_dir, const State& state,
                               const std::unordered_set<std::string>& targets,
                               std::map<std::string, std::string>& stale) {
  for (const auto& [target, digest] : state.files) {
    std::string lowered = to_lower(target);
    if (targets.contains(lowered)) continue;
    Result<std::filesystem::path> relative = check_destination(target);
    if (!relative) return relative.error();
    Result<std::filesystem::path> path = safe_join(files, game_dir, *relative);
    if (!path) return path.error();
    if (exists(files, *path)) stale.insert_or_assign(std::move(lowered), target);
  }
  return ok();
}

// Adds the copies of the manifest's plugin DLLs found elsewhere under BepInEx/plugins. A file found here as well as
// through the State keeps the text of the scan.
Result<void> collect_duplicates(const std::vector<PluginFile>& plugins, const std::unordered_set<std::string>& targets,
                                const std::unordered_set<std::string>& dll_names,
                                std::map<std::string, std::string>& stale) {
  if (dll_names.empty()) return ok();
  for (const PluginFile& plugin : plugins) {
    if (!plugin.path.has_filename()) return Error("Nom de fichier absent");
    if (!dll_names.contains(to_lower(display_path(plugin.path.filename())))) continue;
    std::string lowered = to_lower(plugin.relative);
    if (targets.contains(lowered)) continue;
    if (Result<std::filesystem::path> checked = check_destination(plugin.relative); !checked) return checked.error();
    stale.insert_or_assign(std::move(lowered), plugin.relative);
  }
  return ok();
}

}  // namespace

Result<std::vector<PluginFile>> scan_plugin_files(FileQueries& files, const std::filesystem::path& game_dir) {
  Result<std::filesystem::path> plugins = safe_join(files, game_dir, std::filesystem::path("BepInEx") / "plugins");
  if (!plugins) return plugins.error();
  std::vector<PluginFile> found;
  if (!files.attributes(*plugins, LinkMode::kFollow)) return found;

  std::vector<PendingFolder> pending{{*plugins, "BepInEx/plugins"}};
  while (!pending.empty()) {
    const PendingFolder folder = std::move(pending.back());
    pending.pop_back();
    // Each entry is counted as it is read, so the limit also bounds what is held of a folder that is too big.
    Result<void> listed = files.visit_folder(folder.path, [&](FolderEntry&& entry) -> Result<void> {
      // A link or junction could lead anywhere, even back up the tree: it is neither listed nor entered.
      if (entry.is_link) return ok();
      PluginFile item{folder.path / entry.name, folder.relative + "/" + display_path(entry.name)};
      if (entry.kind == FileKind::kDirectory) {
        pending.push_back({std::move(item.path), std::move(item.relative)});
      } else {
        found.push_back(std::move(item));
      }
      if (pending.size() + found.size() > kMaxPluginEntries) return Error("Trop de fichiers dans BepInEx/plugins");
      return ok();
    });
    if (!listed) return listed.error();
  }
  return found;
}

Result<bool> file_matches(FileSystem& files, FileReader& reader, const std::filesystem::path& path, std::uint64_t size,
                          std::string_view digest, DigestCache& cache) {
  Result<FileAttributes> attributes = files.attributes(path, LinkMode::kFollow);
  if (!attributes || attributes->kind != FileKind::kFile) return false;
  if (attributes->size != size) return false;
  auto cached = cache.find(path.native());
  if (cached == cache.end()) {
    Result<std::string> computed = sha256_file(reader, path);
    if (!computed) return computed.error();
    cached = cache.emplace(path.native(), std::move(*computed)).first;
  }
  return digest_matches(digest, cached->second);
}

Result<Plan> build_plan(FileSystem& files, FileReader& reader, const std::filesystem::path& game_dir,
                        const std::vector<Package>& packages, const std::optional<State>& state) {
  Result<std::vector<PluginFile>> plugins = scan_plugin_files(files, game_dir);
  if (!plugins) return plugins.error();

  Plan plan;
  std::unordered_set<std::string> targets;
  std::unordered_set<std::string> dll_names;
  DigestCache cache;
  for (std::size_t p = 0; p < packages.size(); ++p) {
    for (std::size_t f = 0; f < packages[p].files.size(); ++f) {
      const FileSpec& spec = packages[p].files[f];
      const std::string lowered = to_lower(spec.target);
      targets.insert(lowered);
      Result<std::filesystem::path> relative = check_destination(spec.target);
      if (!relative) return relative.error();
      Result<std::filesystem::path> destination = safe_join(files, game_dir, *relative);
      if (!destination) return destination.error();

      // A destination whose attributes cannot be read counts as absent.
      Result<FileAttributes> attributes = files.attributes(*destination, LinkMode::kFollow);
      if (attributes && attributes->kind != FileKind::kFile) {
        return Error("Fichier attendu : " + safe_text(display_path(*destination)));
      }
      std::string dll_name;
      if (is_plugin_dll(lowered)) {
        if (!destination->has_filename()) return Error("Nom de DLL absent");
        dll_name = display_path(destination->filename());
        dll_names.insert(to_lower(dll_name));
      }
      // A seed file that exists is the player's, whatever it holds.
      if (spec.mode == Mode::kSeed && attributes) {
        ++plan.kept;
        continue;
      }
      Result<bool> in_place = file_matches(files, reader, *destination, spec.size, spec.sha256, cache);
      if (!in_place) return in_place.error();
      if (*in_place) {
        ++plan.kept;
        continue;
      }
      Operation operation{std::nullopt, p, f};
      if (!dll_name.empty()) {
        Result<std::optional<std::filesystem::path>> source =
            find_source(files, reader, *plugins, dll_name, spec, cache);
        if (!source) return source.error();
        operation.source = std::move(*source);
      }
      plan.operations.push_back(std::move(operation));
    }
  }

  std::map<std::string, std::string> stale;  // lower-cased text -> text as found
  if (state) {
    if (Result<void> old = collect_old_files(files, game_dir, *state, targets, stale); !old) return old.error();
  }
  if (Result<void> copies = collect_duplicates(*plugins, targets, dll_names, stale); !copies) return copies.error();
  for (auto& [lowered, text] : stale) plan.stale.push_back(std::move(text));
  return plan;
}

void print_plan(OutputSink& out, const Plan& plan, const std::vector<Package>& packages) {
  std::set<std::size_t> changed;
  for (const Operation& operation : plan.operations) changed.insert(operation.package);
  std::string text;
  for (std::size_t p = 0; p < packages.size(); ++p) {
    text += "  " + safe_text(packages[p].id) + " " + safe_text(packages[p].version) + " : ";
    text += changed.contains(p) ? "a installer/reparer\n" : "deja present\n";
  }
  text += "\n" + std::to_string(plan.kept) + " fichiers presents ou preferences conservees ; " +
          std::to_string(plan.operations.size()) + " a installer ; " + std::to_string(plan.stale.size()) +
          " anciens/doublons a sauvegarder.\n";
  out.write(text);
}

}  // namespace kvr
