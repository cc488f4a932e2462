// Throughput of ensure_archive downloading one archive from a loopback server: KVR_BENCH_URL names it (plain http on
// 127.0.0.1), KVR_BENCH_SHA256 and KVR_BENCH_BYTES describe it, KVR_BENCH_CACHE is the cache folder. Every run
// starts from an empty cache, so the figure is the whole download: transfer, write, digest read back, flush, rename.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "network/access_policy.h"
#include "network/archive_cache.h"
#include "platform/interrupt.h"

namespace kvr {
namespace {

class NoOutput final : public OutputSink {
 public:
  void write(std::string_view) override {}
};

void BM_EnsureArchive(benchmark::State& state) {
  const char* url = std::getenv("KVR_BENCH_URL");
  const char* digest = std::getenv("KVR_BENCH_SHA256");
  const char* bytes = std::getenv("KVR_BENCH_BYTES");
  const char* cache = std::getenv("KVR_BENCH_CACHE");
  if (url == nullptr || digest == nullptr || bytes == nullptr || cache == nullptr) {
    state.SkipWithError("KVR_BENCH_URL, KVR_BENCH_SHA256, KVR_BENCH_BYTES and KVR_BENCH_CACHE must be set");
    return;
  }
  Result<Url> manifest_url = parse_manifest_url(url, true);
  if (!manifest_url) {
    state.SkipWithError(manifest_url.error().to_string().c_str());
    return;
  }
  // The real handlers: the stop checks of a download are part of what is measured.
  const std::unique_ptr<Interrupt> interrupt = make_interrupt();
  Result<std::shared_ptr<HttpClient>> client = build_http_client(*manifest_url, true, *interrupt);
  if (!client) {
    state.SkipWithError(client.error().to_string().c_str());
    return;
  }
  const ManifestSource source{*manifest_url, *client, true};
  const Package package{"Bench", "1.0.0", url, digest, std::stoull(bytes), {}};
  const std::filesystem::path cache_dir(cache);
  std::unique_ptr<FileSystem> files = make_file_system();
  std::unique_ptr<FileReader> reader = make_file_reader();
  std::unique_ptr<RandomSource> random = make_random_source();
  NoOutput out;

  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ignored;
    std::filesystem::remove_all(cache_dir, ignored);
    state.ResumeTiming();
    Result<std::filesystem::path> path = ensure_archive(*files, *reader, *random, out, source, cache_dir, package);
    if (!path) {
      state.SkipWithError(path.error().to_string().c_str());
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(package.bytes));
}
BENCHMARK(BM_EnsureArchive)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
}  // namespace kvr

BENCHMARK_MAIN();
