#include "engine/plan.h"

#include <iterator>
#include <optional>
#include <set>
#include <unordered_set>

#include "common/ascii.h"
#include "common/parallel_tasks.h"
#include "common/safe_text.h"
#include "common/unicode.h"
#include "engine/interrupted.h"
#include "engine/stale_files.h"
#include "hashing/file_hash.h"
#include "manifest/game_layout.h"
#include "manifest/path_rules.h"
#include "platform/text.h"

namespace kvr {
namespace {

using NativeString = std::filesystem::path::string_type;

bool is_plugin_dll(std::string_view lowered_target) {
  return lowered_target.starts_with(kPluginsPrefix) && lowered_target.ends_with(".dll");
}

bool exists(FileQueries& files, const std::filesystem::path& path) {
  return files.attributes_if_present(path, LinkMode::kFollow).has_value();
}

// The file system as the path rules see it while the targets are examined: thousands of targets lie in a few
// folders, and a folder found to be neither a link nor a junction is not asked about again during the plan. Every
// other question goes to the system.
class FolderMemo final : public FileQueries {
 public:
  explicit FolderMemo(FileQueries& inner) : inner_(inner) {}

  Result<std::filesystem::path> canonicalize(const std::filesystem::path& path) override {
    return inner_.canonicalize(path);
  }
  Result<FileAttributes> attributes(const std::filesystem::path& path, LinkMode mode) override {
    if (mode == LinkMode::kNoFollow && plain_folders_.contains(path.native())) {
      return FileAttributes{FileKind::kDirectory, false, 0};
    }
    Result<FileAttributes> attributes = inner_.attributes(path, mode);
    if (mode == LinkMode::kNoFollow && attributes && attributes->kind == FileKind::kDirectory && !attributes->is_link) {
      plain_folders_.insert(path.native());
    }
    return attributes;
  }
  Result<void> visit_folder(const std::filesystem::path& path, const FolderVisitor& visit) override {
    return inner_.visit_folder(path, visit);
  }

 private:
  FileQueries& inner_;
  std::unordered_set<NativeString> plain_folders_;
};

// What the first pass learned of one manifest file, for the pass that decides.
struct TargetFacts {
  const FileSpec* spec = nullptr;
  std::optional<FileAttributes> attributes;  // none when they could not be read: the file counts as absent
  std::string dll_name;                      // the destination's file name, for a plugin DLL only
  // The digest cache's entry for the destination, which holds its path; only for a file that will be hashed.
  DigestCache::value_type* digest = nullptr;
  bool first_with_digest = false;  // the first file to name that entry: it alone has it computed
  // Where the target's name is held by something an install may have to free: the relative path of a file standing
  // where one of its folders must be, or the target's own path when a folder stands there. Empty otherwise.
  std::filesystem::path file_in_the_way;
  std::filesystem::path folder_in_the_way;
};

// The first pass over the manifest files: every check that reads no content, in manifest order, up to the first
// failure. `targets` and `dll_names` are filled as the files are met.
struct FirstPass {
  std::vector<TargetFacts> facts;  // one per manifest file before the failure
  std::optional<Error> failure;    // what ended the pass early, reported once the files before it are decided
};

// True when the file will be hashed in its turn: a seed file that exists never is, nor a file of another kind or
// size.
bool needs_digest(const TargetFacts& facts) {
  if (!facts.attributes || facts.spec->mode == Mode::kSeed) return false;
  return facts.attributes->kind == FileKind::kFile && facts.attributes->size == facts.spec->size;
}

// What file_matches answers for the destination, from the digest computed ahead.
Result<bool> in_place(const TargetFacts& facts) {
  if (facts.digest == nullptr) return false;  // absent, or of another size
  const Result<std::string>& digest = facts.digest->second;
  if (!digest) return digest.error();
  return digest_matches(facts.spec->sha256, *digest);
}

// The first thing other than a plain folder found on the way down to `relative`, as a relative path; empty when
// there is none or the way ends first. The path rules refused links already.
std::filesystem::path file_above(FileQueries& files, const std::filesystem::path& game_dir,
                                 const std::filesystem::path& relative) {
  std::filesystem::path above;
  for (auto component = relative.begin(); std::next(component) != relative.end(); ++component) {
    above /= *component;
    std::optional<FileAttributes> attributes = files.attributes_if_present(game_dir / above, LinkMode::kNoFollow);
    if (!attributes) return {};
    if (attributes->kind != FileKind::kDirectory || attributes->is_link) return above;
  }
  return {};
}

// The stale files by stale_key: the files an install removes before it puts any in place.
StaleSet normalized_stale(const std::map<std::string, std::string>& stale) {
  StaleSet normalized;
  for (const auto& [lowered, text] : stale) {
    if (Result<std::filesystem::path> relative = check_destination(text)) normalized.insert(stale_key(*relative));
  }
  return normalized;
}

// An install can free the target's name: a file in the way of one of its folders is stale, and a folder at its name
// holds stale files and nothing else but folders. Otherwise the player's files are in the way, and the target's name is
// refused: "Dossier attendu pour " + target + " : " + the file, or "Fichier attendu : " + the folder.
Result<void> check_way_is_free(FileQueries& files, const std::filesystem::path& game_dir, const TargetFacts& facts,
                               const StaleSet& stale) {
  if (!facts.file_in_the_way.empty() && !stale.contains(stale_key(facts.file_in_the_way))) {
    return Error("Dossier attendu pour " + safe_text(facts.spec->target) + " : " +
                 safe_path_text(game_dir / facts.file_in_the_way));
  }
  if (facts.folder_in_the_way.empty()) return ok();
  Result<bool> freed = holds_only_stale_files(files, game_dir, facts.folder_in_the_way, stale);
  if (!freed) return freed.error();
  if (*freed) return ok();
  return Error("Fichier attendu : " + safe_path_text(game_dir / facts.folder_in_the_way));
}

Result<TargetFacts> examine_target(FileQueries& files, const std::filesystem::path& game_dir, const FileSpec& spec,
                                   const std::string& lowered, std::unordered_set<std::string>& dll_names,
                                   DigestCache& cache) {
  Result<std::filesystem::path> relative = check_destination(spec.target);
  if (!relative) return relative.error();
  Result<std::filesystem::path> destination = safe_join(files, game_dir, *relative);
  if (!destination) return destination.error();

  TargetFacts facts;
  facts.spec = &spec;
  if (std::optional<FileAttributes> attributes = files.attributes_if_present(*destination, LinkMode::kFollow)) {
    if (attributes->kind == FileKind::kDirectory && spec.mode == Mode::kReplace) {
      facts.folder_in_the_way = *relative;  // judged once the stale files are known
    } else if (attributes->kind != FileKind::kFile) {
      return Error("Fichier attendu : " + safe_path_text(*destination));
    } else {
      facts.attributes = *attributes;
    }
  } else {
    facts.file_in_the_way = file_above(files, game_dir, *relative);
  }
  if (is_plugin_dll(lowered)) {
    if (!destination->has_filename()) return Error("Nom de DLL absent");
    facts.dll_name = display_path(destination->filename());
    dll_names.insert(to_lower(facts.dll_name));
  }
  // The path is kept once, as the cache's key; its digest is computed ahead, with the others.
  if (needs_digest(facts)) {
    auto [entry, added] = cache.try_emplace(destination->native());
    facts.digest = &*entry;
    facts.first_with_digest = added;
  }
  return facts;
}

FirstPass examine_targets(FileQueries& system, const std::filesystem::path& game_dir,
                          const std::vector<Package>& packages, std::unordered_set<std::string>& targets,
                          std::unordered_set<std::string>& dll_names, DigestCache& cache) {
  FolderMemo files(system);
  std::size_t count = 0;
  for (const Package& package : packages) count += package.files.size();
  FirstPass pass;
  pass.facts.reserve(count);
  targets.reserve(count);
  for (const Package& package : packages) {
    for (const FileSpec& spec : package.files) {
      std::string lowered = to_lower(spec.target);
      Result<TargetFacts> facts = examine_target(files, game_dir, spec, lowered, dll_names, cache);
      targets.insert(std::move(lowered));
      if (!facts) {
        pass.failure = std::move(facts.error());
        return pass;
      }
      pass.facts.push_back(std::move(*facts));
    }
  }
  return pass;
}

// Hashes, on every core and in manifest order, each destination that the deciding pass will ask about, into its
// cache entry: the digest or the error. Each worker writes only its own entries, and no entry is added meanwhile.
// One buffer per worker: the memory does not grow with the files. The deciding pass ends at the first failed digest,
// so none after it is computed: an entry left so is taken out of the cache, for a source lookup that names its path
// to hash it in its turn. A stop request ends the pass between two blocks of each file.
Result<void> hash_ahead(FileReader& reader, const Interrupt& interrupt, const std::vector<TargetFacts>& facts,
                        DigestCache& cache) {
  std::vector<DigestCache::value_type*> wanted;
  for (const TargetFacts& fact : facts) {
    if (fact.first_with_digest) wanted.push_back(fact.digest);
  }
  std::vector<char> computed(wanted.size(), 0);  // char, not bool: each worker writes its own element
  TaskRun run = run_until_failure(
      wanted.size(), worker_count(wanted.size()), [&] { return interrupt.requested(); },
      [&](std::size_t i, const TaskControl& control) {
        Result<std::string> digest =
            sha256_file(reader, std::filesystem::path(wanted[i]->first), [&] { return control.cancelled(); });
        if (!digest && is_stop_request(digest.error())) return TaskEnd::kFailed;
        const bool failed = !digest;
        wanted[i]->second = std::move(digest);
        computed[i] = 1;
        return failed ? TaskEnd::kFailed : TaskEnd::kSucceeded;
      });
  if (run.stopped || interrupt.requested()) return interrupted_error();
  for (auto& [i, error] : run.thrown) {
    wanted[i]->second =
        std::move(error).context("Lecture de " + safe_path_text(std::filesystem::path(wanted[i]->first)));
    computed[i] = 1;
  }
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    if (!computed[i]) cache.erase(cache.find(wanted[i]->first));
  }
  return ok();
}

// The listed plugin files by their name with ASCII letters folded, in scan order; only the names of `wanted` are
// kept, so the index stays small beside a large plugins folder.
using SourceIndex = std::unordered_map<std::string, std::vector<std::size_t>>;

// The names, ASCII letters folded, of the manifest's plugin DLLs: the only names a source can have.
std::unordered_set<std::string> source_names(const std::vector<TargetFacts>& facts) {
  std::unordered_set<std::string> names;
  for (const TargetFacts& fact : facts) {
    if (!fact.dll_name.empty()) names.insert(ascii_lower(fact.dll_name));
  }
  return names;
}

SourceIndex index_sources(const std::vector<PluginFile>& plugins, const std::unordered_set<std::string>& wanted) {
  SourceIndex index;
  for (std::size_t i = 0; i < plugins.size(); ++i) {
    std::string name = ascii_lower(plugins[i].name_text());
    if (wanted.contains(name)) index[std::move(name)].push_back(i);
  }
  return index;
}

// The first listed plugin file with the same name (ASCII case aside) and the expected content.
Result<std::optional<std::filesystem::path>> find_source(FileQueries& files, FileReader& reader,
                                                         const Interrupt& interrupt,
                                                         const std::vector<PluginFile>& plugins,
                                                         const SourceIndex& index, std::string_view file_name,
                                                         const FileSpec& spec, DigestCache& cache) {
  const auto found = index.find(ascii_lower(file_name));
  if (found == index.end()) return std::optional<std::filesystem::path>();
  for (std::size_t i : found->second) {
    const std::filesystem::path candidate(plugins[i].path);
    Result<bool> matched =
        file_matches(files, reader, candidate, spec.size, spec.sha256, cache, [&] { return interrupt.requested(); });
    if (!matched) return matched.error();
    if (*matched) return std::optional(candidate);
  }
  return std::optional<std::filesystem::path>();
}

// Adds the files that an earlier install recorded, that the manifest dropped and that are still on disk.
Result<void> collect_old_files(FileQueries& files, const std::filesystem::path& game_dir, const State& state,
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
    if (plugin.name_start >= plugin.path.size()) return Error("Nom de fichier absent");
    if (!dll_names.contains(to_lower(plugin.name_text()))) continue;
    std::string relative = plugin.relative_text();
    std::string lowered = to_lower(relative);
    if (targets.contains(lowered)) continue;
    if (Result<std::filesystem::path> checked = check_destination(relative); !checked) return checked.error();
    stale.insert_or_assign(std::move(lowered), std::move(relative));
  }
  return ok();
}

// The old files and the duplicates, by lower-cased text.
Result<std::map<std::string, std::string>> collect_stale(FileQueries& files, const std::filesystem::path& game_dir,
                                                         const std::optional<State>& state,
                                                         const std::vector<PluginFile>& plugins,
                                                         const std::unordered_set<std::string>& targets,
                                                         const std::unordered_set<std::string>& dll_names) {
  std::map<std::string, std::string> stale;
  if (state) {
    if (Result<void> old = collect_old_files(files, game_dir, *state, targets, stale); !old) return old.error();
  }
  if (Result<void> copies = collect_duplicates(plugins, targets, dll_names, stale); !copies) return copies.error();
  return stale;
}

}  // namespace

Result<bool> file_matches(FileQueries& files, FileReader& reader, const std::filesystem::path& path, std::uint64_t size,
                          std::string_view digest, DigestCache& cache, const std::function<bool()>& stop) {
  std::optional<FileAttributes> attributes = files.attributes_if_present(path, LinkMode::kFollow);
  if (!attributes || attributes->kind != FileKind::kFile) return false;
  if (attributes->size != size) return false;
  auto cached = cache.find(path.native());
  if (cached == cache.end()) cached = cache.emplace(path.native(), sha256_file(reader, path, stop)).first;
  if (!cached->second) return cached->second.error();
  return digest_matches(digest, *cached->second);
}

namespace {

// The plan as build_plan gives it, but for the wording of a stop request.
Result<Plan> decide_plan(FileQueries& files, FileReader& reader, const Interrupt& interrupt,
                         const std::filesystem::path& game_dir, const std::vector<Package>& packages,
                         const std::optional<State>& state) {
  Result<std::vector<PluginFile>> plugins = scan_plugin_files(files, game_dir);
  if (!plugins) return plugins.error();

  std::unordered_set<std::string> targets;
  std::unordered_set<std::string> dll_names;
  DigestCache cache;
  FirstPass pass = examine_targets(files, game_dir, packages, targets, dll_names, cache);
  if (Result<void> hashed = hash_ahead(reader, interrupt, pass.facts, cache); !hashed) return hashed.error();

  // Decided one by one in manifest order, so the first error is the one a run hashing in turn would meet.
  Plan plan;
  std::optional<SourceIndex> sources;  // made when a first plugin DLL needs a source
  // Made when a first target's name is held by a file or a folder, else after the last file.
  std::optional<std::map<std::string, std::string>> stale;  // lower-cased text -> text as found
  StaleSet stale_paths;
  std::size_t index = 0;
  for (std::size_t p = 0; p < packages.size(); ++p) {
    for (std::size_t f = 0; f < packages[p].files.size(); ++f) {
      if (index == pass.facts.size()) return std::move(*pass.failure);
      const TargetFacts& facts = pass.facts[index++];
      const FileSpec& spec = packages[p].files[f];
      if (!facts.file_in_the_way.empty() || !facts.folder_in_the_way.empty()) {
        if (!stale) {
          Result<std::map<std::string, std::string>> found =
              collect_stale(files, game_dir, state, *plugins, targets, dll_names);
          if (!found) return found.error();
          stale = std::move(*found);
          stale_paths = normalized_stale(*stale);
        }
        if (Result<void> free = check_way_is_free(files, game_dir, facts, stale_paths); !free) return free.error();
      }
      // A seed file that exists is the player's, whatever it holds.
      if (spec.mode == Mode::kSeed && facts.attributes) {
        ++plan.kept;
        continue;
      }
      Result<bool> matched = in_place(facts);
      if (!matched) return matched.error();
      if (*matched) {
        ++plan.kept;
        continue;
      }
      Operation operation{std::nullopt, p, f};
      if (!facts.dll_name.empty()) {
        if (!sources) sources = index_sources(*plugins, source_names(pass.facts));
        Result<std::optional<std::filesystem::path>> source =
            find_source(files, reader, interrupt, *plugins, *sources, facts.dll_name, spec, cache);
        if (!source) return source.error();
        operation.source = std::move(*source);
      }
      plan.operations.push_back(std::move(operation));
    }
  }

  if (!stale) {
    Result<std::map<std::string, std::string>> found =
        collect_stale(files, game_dir, state, *plugins, targets, dll_names);
    if (!found) return found.error();
    stale = std::move(*found);
  }
  for (auto& [lowered, text] : *stale) plan.stale.push_back(std::move(text));
  return plan;
}

}  // namespace

Result<Plan> build_plan(FileQueries& files, FileReader& reader, const Interrupt& interrupt,
                        const std::filesystem::path& game_dir, const std::vector<Package>& packages,
                        const std::optional<State>& state) {
  Result<Plan> plan = decide_plan(files, reader, interrupt, game_dir, packages, state);
  // Whatever the plan met after a stop request, the player asked to stop.
  if (interrupt.requested()) return interrupted_error();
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
  // Appended piece by piece: "\n" + std::to_string(...) trips GCC 12's -Wrestrict once this function is inlined.
  text += '\n';
  text += std::to_string(plan.kept) + " fichiers presents ou preferences conservees ; " +
          std::to_string(plan.operations.size()) + " a installer ; " + std::to_string(plan.stale.size()) +
          " anciens/doublons a sauvegarder.\n";
  out.write(text);
}

}  // namespace kvr
