// The real steps of an install run: thin forwards to the archive cache, staging, manifest retrieval, the
// running-game check and the install transaction.
#include "engine/install_run.h"

#include <map>
#include <optional>

#include "engine/staging.h"
#include "engine/transaction.h"
#include "network/archive_cache.h"
#include "network/archive_downloads.h"
#include "process/running_game.h"

namespace kvr {
namespace {

class SystemInstallSteps final : public InstallSteps {
 public:
  SystemInstallSteps(const EngineServices& services, ProcessList& processes, OutputSink& out,
                     const Interrupt& interrupt)
      : services_(services), processes_(processes), out_(out), interrupt_(interrupt) {}

  // The downloads run ahead of staging, several at once; each package's lines and result are handed over when
  // staging reaches it, so that the console reads as if they had come one by one.
  void begin_downloads(const ManifestSource& source, const std::filesystem::path& cache_dir,
                       std::vector<const Package*> packages) override {
    download_order_.clear();
    for (std::size_t i = 0; i < packages.size(); ++i) download_order_.emplace(packages[i], i);
    downloads_.emplace(services_.files, services_.reader, services_.random, source, cache_dir, std::move(packages));
  }
  Result<std::filesystem::path> ensure_archive(const ManifestSource& source, const std::filesystem::path& cache_dir,
                                               const Package& package) override {
    if (const auto found = download_order_.find(&package); downloads_ && found != download_order_.end()) {
      return downloads_->take(found->second, out_);
    }
    return kvr::ensure_archive(services_.files, services_.reader, services_.random, out_, source, cache_dir, package);
  }
  // The files of one package come one after the other in the plan: its archive is opened and its directory read
  // once for all of them, and let go before the next archive is opened.
  Result<void> stage_from_archive(const std::filesystem::path& archive, const FileSpec& spec,
                                  const std::filesystem::path& staged) override {
    if (!archive_ || archive_->path() != archive) {
      archive_.reset();
      Result<StagingArchive> opened = StagingArchive::open(services_.reader, archive);
      if (!opened) return opened.error();
      archive_.emplace(std::move(*opened));
    }
    return kvr::stage_from_archive(services_.files, services_.reader, interrupt_, *archive_, spec, staged);
  }
  void end_staging() override {
    archive_.reset();
    downloads_.reset();
    download_order_.clear();
  }
  Result<void> stage_from_local(const std::filesystem::path& source, const FileSpec& spec,
                                const std::filesystem::path& staged) override {
    return kvr::stage_from_local(services_.files, services_.reader, source, spec, staged);
  }
  Result<Manifest> fetch_manifest(const ManifestSource& source) override { return kvr::fetch_manifest(source); }
  Result<bool> valheim_running(const std::filesystem::path& game_dir) override {
    return kvr::valheim_running(processes_, services_.files, game_dir);
  }
  Result<std::optional<std::filesystem::path>> apply_install(const std::filesystem::path& game_dir,
                                                             const std::vector<StagedFile>& staged_files,
                                                             const State& new_state) override {
    return kvr::apply_install(services_, game_dir, staged_files, new_state);
  }

 private:
  EngineServices services_;
  ProcessList& processes_;
  OutputSink& out_;
  const Interrupt& interrupt_;
  std::optional<StagingArchive> archive_;      // the archive staged from last, until staging ends
  std::optional<ArchiveDownloads> downloads_;  // from begin_downloads until staging ends
  std::map<const Package*, std::size_t> download_order_;
};

}  // namespace

std::unique_ptr<InstallSteps> make_install_steps(const EngineServices& services, ProcessList& processes,
                                                 OutputSink& out, const Interrupt& interrupt) {
  return std::make_unique<SystemInstallSteps>(services, processes, out, interrupt);
}

}  // namespace kvr
