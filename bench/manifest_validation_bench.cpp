// Time to validate a manifest of 5,000 files, the most it may hold: with short targets side by side, and with deep
// targets of about 1,000 bytes that share all but their last component, the worst case of the check that no target
// lies inside another.
#include <benchmark/benchmark.h>

#include <string>

#include "manifest/manifest.h"
#include "manifest/manifest_validation.h"

namespace kvr {
namespace {

constexpr int kFiles = 5000;

FileSpec file(std::string target) {
  return FileSpec{"x.dll", std::move(target), std::string(64, 'a'), 1, Mode::kReplace};
}

// One package with the loader files and kFiles - 2 plugins below `folder`.
Manifest manifest_below(const std::string& folder) {
  Manifest manifest{1, std::string(64, 'b'), "Bench", "0.218.21", {}};
  Package package{"Pack", "1.0", "https://cdn.example/pack.zip", std::string(64, 'c'), 1024, {}};
  package.files.push_back(file("winhttp.dll"));
  package.files.push_back(file("BepInEx/core/BepInEx.Preloader.dll"));
  for (int i = 2; i < kFiles; ++i) package.files.push_back(file(folder + "p" + std::to_string(i) + ".dll"));
  manifest.packages.push_back(std::move(package));
  return manifest;
}

void run(benchmark::State& state, const Manifest& manifest) {
  for (auto _ : state) {
    Result<void> valid = validate_manifest(manifest);
    if (!valid) return state.SkipWithError(valid.error().to_string().c_str());
  }
}

void BM_ValidateShortTargets(benchmark::State& state) { run(state, manifest_below("BepInEx/plugins/")); }
BENCHMARK(BM_ValidateShortTargets)->Unit(benchmark::kMillisecond);

void BM_ValidateDeepTargets(benchmark::State& state) {
  std::string folder = "BepInEx/plugins/";
  while (folder.size() < 1000) folder += "d/";
  run(state, manifest_below(folder));
}
BENCHMARK(BM_ValidateDeepTargets)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kvr

BENCHMARK_MAIN();
