// Throughput of stage_from_archive on one entry: decompression, CRC-32, the staged file's writing and its digest.
// The comparison script makes the archive and names it, the entry and its digest in KVR_BENCH_ARCHIVE,
// KVR_BENCH_ENTRY and KVR_BENCH_SHA256; the staged file goes to KVR_BENCH_STAGED.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/staging.h"
#include "platform/file_reader.h"
#include "platform/file_system.h"
#include "platform/interrupt.h"
#include "zip/zip_archive.h"

namespace kvr {
namespace {

const char* setting(benchmark::State& state, const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) state.SkipWithError((std::string(name) + " is not set").c_str());
  return value;
}

void BM_StageFromArchive(benchmark::State& state) {
  const char* archive = setting(state, "KVR_BENCH_ARCHIVE");
  const char* entry = setting(state, "KVR_BENCH_ENTRY");
  const char* digest = setting(state, "KVR_BENCH_SHA256");
  const char* staged = setting(state, "KVR_BENCH_STAGED");
  if (archive == nullptr || entry == nullptr || digest == nullptr || staged == nullptr) return;
  std::unique_ptr<FileSystem> files = make_file_system();
  std::unique_ptr<FileReader> reader = make_file_reader();
  // The real handlers: the stop check in the copy loop is part of what is measured.
  const std::unique_ptr<Interrupt> interrupt = make_interrupt();

  // The declared size, from the archive itself.
  Result<std::unique_ptr<RandomAccessFile>> file = reader->open_random_access(archive);
  if (!file) return state.SkipWithError(file.error().to_string().c_str());
  Result<ZipArchive> zip = ZipArchive::read(**file);
  if (!zip || zip->find(entry) == nullptr) return state.SkipWithError("entry not found");
  const FileSpec spec{entry, "BepInEx/plugins/Bench.dll", digest, zip->find(entry)->size, Mode::kReplace};

  for (auto _ : state) {
    std::filesystem::remove(staged);
    if (Result<void> done = stage_from_archive(*files, *reader, *interrupt, archive, spec, staged); !done) {
      return state.SkipWithError(done.error().to_string().c_str());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(spec.size));
}
BENCHMARK(BM_StageFromArchive)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace kvr

BENCHMARK_MAIN();
