// The real steps of an install run: thin forwards to the archive cache, staging, manifest retrieval, the
// running-game check and the install transaction.
#include "engine/install_steps.h"

#include <map>
#include <mutex>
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

  // The downloads run ahead of staging, several at once, and each archive's files are staged on its download's
  // thread as soon as it is verified. Each package's lines and each file's result are handed over when the run asks
  // for them, so that the console and the first error read as if everything had come one by one.
  void begin_downloads(const ManifestSource& source, const std::filesystem::path& cache_dir,
                       std::vector<NeededArchive> needed) override {
    downloads_.reset();
    needed_ = std::move(needed);
    download_order_.clear();
    staged_ahead_.clear();
    std::vector<const Package*> packages;
    for (std::size_t i = 0; i < needed_.size(); ++i) {
      download_order_.emplace(needed_[i].package, i);
      packages.push_back(needed_[i].package);
    }
    downloads_.emplace(services_.files, services_.reader, services_.random, source, cache_dir, std::move(packages),
                       kMaxConcurrentDownloads,
                       [this](std::size_t index, const std::filesystem::path& archive, const Interrupt& stop) {
                         stage_ahead(needed_[index], archive, stop);
                       });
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
    {
      std::lock_guard lock(staged_ahead_mutex_);
      if (auto found = staged_ahead_.find(staged); found != staged_ahead_.end()) {
        Result<void> result = std::move(found->second);
        staged_ahead_.erase(found);
        return result;
      }
    }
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
    staged_ahead_.clear();
    needed_.clear();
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
    return kvr::apply_install(services_, out_, game_dir, staged_files, new_state);
  }

 private:
  // The player's stop request or the download's own.
  class EitherStop final : public Interrupt {
   public:
    EitherStop(const Interrupt& first, const Interrupt& second) : first_(first), second_(second) {}
    bool requested() const override { return first_.requested() || second_.requested(); }
    void enter_critical() override {}
    void leave_critical() override {}

   private:
    const Interrupt& first_;
    const Interrupt& second_;
  };

  // Stages every file of `needed` from its verified archive, on the download's thread; the results wait for
  // stage_from_archive. A file is staged ahead only this once: the same errors as the run's own call would meet.
  void stage_ahead(const NeededArchive& needed, const std::filesystem::path& archive, const Interrupt& stop) {
    const EitherStop either(interrupt_, stop);
    Result<StagingArchive> opened = StagingArchive::open(services_.reader, archive);
    for (const NeededArchive::File& file : needed.files) {
      Result<void> result =
          opened ? kvr::stage_from_archive(services_.files, services_.reader, either, *opened, *file.spec, file.staged)
                 : Result<void>(opened.error());
      std::lock_guard lock(staged_ahead_mutex_);
      staged_ahead_.insert_or_assign(file.staged, std::move(result));
    }
  }

  EngineServices services_;
  ProcessList& processes_;
  OutputSink& out_;
  const Interrupt& interrupt_;
  std::optional<StagingArchive> archive_;      // the archive staged from last, until staging ends
  std::optional<ArchiveDownloads> downloads_;  // from begin_downloads until staging ends
  std::map<const Package*, std::size_t> download_order_;
  std::vector<NeededArchive> needed_;  // as begin_downloads got it, until staging ends
  std::mutex staged_ahead_mutex_;
  std::map<std::filesystem::path, Result<void>> staged_ahead_;  // by staged path, until the run asks for each
};

}  // namespace

std::unique_ptr<InstallSteps> make_install_steps(const EngineServices& services, ProcessList& processes,
                                                 OutputSink& out, const Interrupt& interrupt) {
  return std::make_unique<SystemInstallSteps>(services, processes, out, interrupt);
}

}  // namespace kvr
