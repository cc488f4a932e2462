// What the flushes of the install transaction cost: one install that replaces 1 GiB of mod files (256 files of
// 4 MiB), with every backup, journal, installed file and folder flushed as the tool does it, and the same install
// with the flushes left in the system's cache. The difference is the price of surviving a power cut.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "engine/transaction.h"
#include "hashing/file_hash.h"
#include "platform/testing/faulty_file_system.h"
#include "platform/testing/temp_folder.h"

namespace kvr {
namespace {

// The install writes a line only after a rollback, which a measured run never makes.
class NoOutput final : public OutputSink {
 public:
  void write(std::string_view) override {}
};

constexpr std::size_t kFiles = 256;
constexpr std::size_t kFileSize = 4 << 20;

struct Install {
  TempFolder game;
  TempFolder staging;
  std::vector<StagedFile> list;
  State state;

  Install() {
    std::string bytes(kFileSize, '\0');
    for (std::size_t i = 0; i < kFiles; ++i) {
      const std::string target = "BepInEx/plugins/Mod" + std::to_string(i) + ".dll";
      for (std::size_t b = 0; b < bytes.size(); b += 4096) bytes[b] = static_cast<char>(i + b / 4096);
      game.write(target, bytes);
      bytes[0] = static_cast<char>(~bytes[0]);
      list.push_back(StagedFile{target, staging.write(target, bytes), sha256_text(bytes)});
      state.files[target] = std::string(64, '0');  // never compared: only validated
    }
    state.revision = "bench";
  }
};

void run(benchmark::State& state, bool flushes_reach_disk) {
  std::unique_ptr<FileSystem> real = make_file_system();
  std::unique_ptr<FileReader> reader = make_file_reader();
  std::unique_ptr<RandomSource> random = make_random_source();
  std::unique_ptr<RunIdSource> clock = make_run_id_source();
  NoOutput output;
  for (auto _ : state) {
    state.PauseTiming();
    Install install;
    ::sync();  // the files made for the install are not the install's to write out
    FaultyFileSystem files(*real);
    if (!flushes_reach_disk) files.keep_flushes_in_memory();
    state.ResumeTiming();
    Result<std::optional<std::filesystem::path>> done = apply_install(
        EngineServices{files, *reader, *random, *clock}, output, install.game.path(), install.list, install.state);
    if (!done) return state.SkipWithError(done.error().to_string().c_str());
    state.PauseTiming();
    state.counters["flushes"] = static_cast<double>(files.calls(FaultPoint::kFlush));
    ::sync();  // what the run left in the cache is written before the next one starts
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFiles * kFileSize));
}

void BM_InstallOneGibFlushed(benchmark::State& state) { run(state, true); }
void BM_InstallOneGibCached(benchmark::State& state) { run(state, false); }
BENCHMARK(BM_InstallOneGibFlushed)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_InstallOneGibCached)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace kvr

BENCHMARK_MAIN();
