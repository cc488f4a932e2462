// Throughput of sha256_file on one file named by KVR_BENCH_FILE (the comparison script makes it and keeps it in the
// page cache, so the figure is the hashing, not the disk).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "hashing/file_hash.h"
#include "platform/file_reader.h"

namespace kvr {
namespace {

void BM_Sha256File(benchmark::State& state) {
  const char* name = std::getenv("KVR_BENCH_FILE");
  if (name == nullptr) {
    state.SkipWithError("KVR_BENCH_FILE is not set");
    return;
  }
  const std::filesystem::path path(name);
  std::unique_ptr<FileReader> reader = make_file_reader();
  for (auto _ : state) {
    Result<std::string> digest = sha256_file(*reader, path);
    if (!digest) {
      state.SkipWithError(digest.error().to_string().c_str());
      return;
    }
    benchmark::DoNotOptimize(digest->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(std::filesystem::file_size(path)));
}
BENCHMARK(BM_Sha256File)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace
}  // namespace kvr

BENCHMARK_MAIN();
