// Throughput of stage_from_archive on one entry: decompression, CRC-32, the staged file's writing and its digest.
// The comparison script makes the archive and names it, the entry and its digest in KVR_BENCH_ARCHIVE,
// KVR_BENCH_ENTRY and KVR_BENCH_SHA256; the staged file goes to KVR_BENCH_STAGED.
// Then the cost of an archive of many entries: KVR_BENCH_MANY_ARCHIVE holds KVR_BENCH_MANY_ENTRIES stored entries
// "mods/part0000000.bin" and on, each the one byte "x"; the archive is opened once and some of its files staged.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/staging.h"
#include "hashing/file_hash.h"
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

// Opens the many-entry archive once and stages state.range(0) of its files, spread over the directory.
void BM_StageFromManyEntries(benchmark::State& state) {
  const char* archive = setting(state, "KVR_BENCH_MANY_ARCHIVE");
  const char* count = setting(state, "KVR_BENCH_MANY_ENTRIES");
  const char* staged = setting(state, "KVR_BENCH_STAGED");
  if (archive == nullptr || count == nullptr || staged == nullptr) return;
  const std::size_t entries = std::stoul(count);
  const auto files_staged = static_cast<std::size_t>(state.range(0));
  std::unique_ptr<FileSystem> files = make_file_system();
  std::unique_ptr<FileReader> reader = make_file_reader();
  const std::string digest = sha256_text("x");
  const std::unique_ptr<Interrupt> interrupt = make_interrupt();

  for (auto _ : state) {
    Result<StagingArchive> opened = StagingArchive::open(*reader, archive);
    if (!opened) return state.SkipWithError(opened.error().to_string().c_str());
    for (std::size_t i = 0; i < files_staged; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "mods/part%07zu.bin", i * (entries / files_staged));
      const FileSpec spec{name, "BepInEx/plugins/Bench.dll", digest, 1, Mode::kReplace};
      if (Result<void> done = stage_from_archive(*files, *reader, *interrupt, *opened, spec, staged); !done) {
        return state.SkipWithError(done.error().to_string().c_str());
      }
    }
  }
}
BENCHMARK(BM_StageFromManyEntries)->Arg(1)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace kvr

BENCHMARK_MAIN();
