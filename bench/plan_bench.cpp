// Time to scan BepInEx/plugins and to build the install plan for a game folder and a manifest made by
// bench/compare_plan (KVR_BENCH_GAME, KVR_BENCH_MANIFEST). The disk is warm: the figures are the tool's own work.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "engine/plan.h"
#include "manifest/manifest.h"
#include "platform/file_reader.h"
#include "platform/file_system.h"
#include "platform/interrupt.h"

namespace kvr {
namespace {

struct Inputs {
  std::filesystem::path game;
  Manifest manifest;
};

const Inputs* inputs(benchmark::State& state) {
  static const std::optional<Inputs> loaded = []() -> std::optional<Inputs> {
    const char* game = std::getenv("KVR_BENCH_GAME");
    const char* manifest = std::getenv("KVR_BENCH_MANIFEST");
    if (game == nullptr || manifest == nullptr) return std::nullopt;
    std::ifstream in(manifest, std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(in), {});
    Result<Manifest> parsed = parse_manifest(bytes);
    if (!parsed) return std::nullopt;
    return Inputs{game, std::move(*parsed)};
  }();
  if (!loaded) state.SkipWithError("KVR_BENCH_GAME and KVR_BENCH_MANIFEST must name a game folder and a manifest");
  return loaded ? &*loaded : nullptr;
}

void BM_ScanPluginFiles(benchmark::State& state) {
  const Inputs* in = inputs(state);
  if (in == nullptr) return;
  std::unique_ptr<FileSystem> files = make_file_system();
  for (auto _ : state) {
    Result<std::vector<PluginFile>> scanned = scan_plugin_files(*files, in->game);
    if (!scanned) return state.SkipWithError(scanned.error().to_string().c_str());
    benchmark::DoNotOptimize(scanned->data());
  }
}
BENCHMARK(BM_ScanPluginFiles)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// No stop is ever requested while the plan is timed.
class NoStop final : public Interrupt {
 public:
  bool requested() const override { return false; }
  void enter_critical() override {}
  void leave_critical() override {}
};

void BM_BuildPlan(benchmark::State& state) {
  const Inputs* in = inputs(state);
  if (in == nullptr) return;
  std::unique_ptr<FileSystem> files = make_file_system();
  std::unique_ptr<FileReader> reader = make_file_reader();
  NoStop interrupt;
  for (auto _ : state) {
    Result<Plan> plan = build_plan(*files, *reader, interrupt, in->game, in->manifest.packages, std::nullopt);
    if (!plan) return state.SkipWithError(plan.error().to_string().c_str());
    benchmark::DoNotOptimize(plan->kept);
  }
}
// The CPU time of the whole process: the plan hashes on worker threads.
BENCHMARK(BM_BuildPlan)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace
}  // namespace kvr

BENCHMARK_MAIN();
