// The steps of an install run that reach the network, the archives, the process list and the game folder, behind
// one interface: the run calls them in order, and tests hand in fakes that record what was asked of them.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "common/error.h"
#include "engine/engine_services.h"
#include "engine/staged_file.h"
#include "engine/state.h"
#include "manifest/manifest.h"
#include "network/manifest_fetch.h"
#include "platform/console.h"
#include "platform/interrupt.h"
#include "platform/process_list.h"

namespace kvr {

// A package whose archive an install run needs, with the files it takes from it (each with its staged path), in
// plan order.
struct NeededArchive {
  struct File {
    const FileSpec* spec = nullptr;
    std::filesystem::path staged;
  };
  const Package* package = nullptr;
  std::vector<File> files;
};

// The steps of an install run that reach the network, the archives, the process list and the game folder. The real
// ones (make_install_steps) call the archive cache, staging, manifest retrieval, the running-game check and the
// install transaction; tests hand in fakes that record what was asked of them.
class InstallSteps {
 public:
  virtual ~InstallSteps() = default;
  // Lets the steps start obtaining the archives of `needed` (each once, in the order the run will ask for them) and
  // staging their files, before ensure_archive and stage_from_archive ask for each; the lines and the result of each
  // call still come when it is made, as if nothing had run ahead. What `needed` points to must outlive staging.
  virtual void begin_downloads(const ManifestSource& /*source*/, const std::filesystem::path& /*cache_dir*/,
                               std::vector<NeededArchive> /*needed*/) {}
  // A verified copy of `package`'s archive in the cache, downloaded when the cache has none; prints its own progress.
  virtual Result<std::filesystem::path> ensure_archive(const ManifestSource& source,
                                                       const std::filesystem::path& cache_dir,
                                                       const Package& package) = 0;
  // May keep the archive open for the next file staged from it, until another archive is asked for or end_staging.
  virtual Result<void> stage_from_archive(const std::filesystem::path& archive, const FileSpec& spec,
                                          const std::filesystem::path& staged) = 0;
  virtual Result<void> stage_from_local(const std::filesystem::path& source, const FileSpec& spec,
                                        const std::filesystem::path& staged) = 0;
  // Called once staging has ended, whether it succeeded or not: lets go of what staging kept open, and stops the
  // downloads begun for it, leaving no temporary file.
  virtual void end_staging() {}
  virtual Result<Manifest> fetch_manifest(const ManifestSource& source) = 0;
  virtual Result<bool> valheim_running(const std::filesystem::path& game_dir) = 0;
  // The backup folder's full path, or none when nothing was listed.
  virtual Result<std::optional<std::filesystem::path>> apply_install(const std::filesystem::path& game_dir,
                                                                     const std::vector<StagedFile>& staged_files,
                                                                     const State& new_state) = 0;
};

// The real steps. `processes` serves the running-game check, `out` the archive cache's progress lines and
// `interrupt` the extraction's copy loop; every reference must outlive the steps.
std::unique_ptr<InstallSteps> make_install_steps(const EngineServices& services, ProcessList& processes,
                                                 OutputSink& out, const Interrupt& interrupt);

}  // namespace kvr
