#include "engine/install_run.h"

#include <map>
#include <string>

#include "engine/interrupted.h"
#include "engine/staging.h"
#include "network/cache_sweep.h"
#include "platform/text.h"

namespace kvr {
namespace {

constexpr char kPackChangedMessage[] =
    "Le pack serveur a change pendant le telechargement. Relancez l'outil ; les archives sont en cache.";
constexpr char kGameStartedMessage[] = "Valheim a ete lance : fermez-le puis recommencez. Aucun mod n'a ete remplace.";

// The packages whose archive the plan needs, in the order of the first file that needs each, with their files. A
// file's staged path is that of its operation's place in the plan, as stage_plan names it.
std::vector<NeededArchive> archives_needed(const Plan& plan, const Manifest& manifest, const StagingFolder& staging) {
  std::vector<NeededArchive> needed;
  std::map<std::size_t, std::size_t> place;  // package index to its place in `needed`
  for (std::size_t i = 0; i < plan.operations.size(); ++i) {
    const Operation& operation = plan.operations[i];
    if (operation.source) continue;
    const Package& package = manifest.packages[operation.package];
    const auto [found, added] = place.emplace(operation.package, needed.size());
    if (added) needed.push_back(NeededArchive{&package, {}});
    needed[found->second].files.push_back({&package.files[operation.file], staging.staged_path(i)});
  }
  return needed;
}

// Stages every planned file in plan order, then lists the stale files. An archive is asked for only the first time a
// file without a local copy needs it.
Result<std::vector<StagedFile>> stage_plan(InstallSteps& steps, const Interrupt& interrupt, const Plan& plan,
                                           const Manifest& manifest, const ManifestSource& source,
                                           const std::filesystem::path& cache_dir, const StagingFolder& staging) {
  std::vector<StagedFile> staged_files;
  staged_files.reserve(plan.operations.size() + plan.stale.size());
  steps.begin_downloads(source, cache_dir, archives_needed(plan, manifest, staging));
  std::map<std::size_t, std::filesystem::path> archives;
  for (const Operation& operation : plan.operations) {
    if (Result<void> going_on = check_interrupt(interrupt); !going_on) return going_on.error();
    const Package& package = manifest.packages[operation.package];
    const FileSpec& spec = package.files[operation.file];
    std::filesystem::path staged = staging.staged_path(staged_files.size());
    if (operation.source) {
      if (Result<void> done = steps.stage_from_local(*operation.source, spec, staged); !done) return done.error();
    } else {
      auto archive = archives.find(operation.package);
      if (archive == archives.end()) {
        Result<std::filesystem::path> obtained = steps.ensure_archive(source, cache_dir, package);
        if (!obtained) return worded_stop(std::move(obtained.error()));
        archive = archives.emplace(operation.package, std::move(*obtained)).first;
      }
      if (Result<void> done = steps.stage_from_archive(archive->second, spec, staged); !done) return done.error();
    }
    staged_files.push_back(StagedFile{spec.target, std::move(staged), spec.sha256});
  }
  for (const std::string& stale : plan.stale) staged_files.push_back(StagedFile{stale, std::nullopt, std::nullopt});
  return staged_files;
}

// The server must still publish exactly the pack the plan was made from; its name and game version may change.
Result<void> check_pack_unchanged(InstallSteps& steps, const Manifest& planned, const ManifestSource& source) {
  Result<Manifest> current = steps.fetch_manifest(source);
  if (!current) return worded_stop(std::move(current.error()));
  if (current->revision != planned.revision ||
      serialize_packages(current->packages) != serialize_packages(planned.packages)) {
    return Error(kPackChangedMessage);
  }
  return ok();
}

void print_summary(OutputSink& out, const Plan& plan, const std::optional<std::filesystem::path>& backups) {
  out.write("\nInstallation a jour : " + std::to_string(plan.operations.size()) + " fichiers installes/repares, " +
            std::to_string(plan.stale.size()) + " anciens fichiers sauvegardes.\n");
  if (backups) out.write("Sauvegarde : " + safe_path_text(*backups) + "\n");
  out.write("Vos personnages, mondes et autres mods personnels n'ont pas ete supprimes.\n");
}

}  // namespace

Result<void> run_install(const EngineServices& services, Interrupt& interrupt, InstallSteps& steps, OutputSink& out,
                         const Plan& plan, const std::filesystem::path& game_dir, const Manifest& manifest,
                         const ManifestSource& source, const std::filesystem::path& cache_dir) {
  if (Result<void> created = services.files.create_folders(cache_dir); !created) return created.error();
  // Before this run's own staging folder exists, so that it can never be taken for a leftover.
  sweep_cache(services.files, services.random, cache_dir);
  // Removed, with everything staged in it, whichever way this function returns.
  Result<StagingFolder> staging = create_staging_folder(services.files, services.random, cache_dir);
  if (!staging) return staging.error();

  Result<std::vector<StagedFile>> staged = stage_plan(steps, interrupt, plan, manifest, source, cache_dir, *staging);
  steps.end_staging();
  if (!staged) return staged.error();

  // Both checks come after every download and extraction, as late as possible before the first change.
  if (Result<void> going_on = check_interrupt(interrupt); !going_on) return going_on.error();
  if (Result<void> unchanged = check_pack_unchanged(steps, manifest, source); !unchanged) return unchanged.error();
  Result<bool> running = steps.valheim_running(game_dir);
  if (!running) return running.error();
  if (*running) return Error(kGameStartedMessage);

  Result<std::optional<std::filesystem::path>> backups = [&]() -> Result<std::optional<std::filesystem::path>> {
    // A request from here on waits for the game folder to be whole again, committed or restored; the last look
    // comes inside the stretch, so that no request falls between it and the commit's start.
    CriticalSection commit(interrupt);
    if (Result<void> going_on = check_interrupt(interrupt); !going_on) return going_on.error();
    return steps.apply_install(game_dir, *staged, state_from_manifest(manifest));
  }();
  if (!backups) return backups.error();
  print_summary(out, plan, *backups);
  return ok();
}

}  // namespace kvr
