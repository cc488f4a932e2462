// The cost of showing each line when it ends: a plan-sized report written through the console line by line, against
// the same report handed over in one piece (one write, as a fully buffered output would do it). Standard output must
// be a pipe or a terminal and the figures go to a file, for example:
//   build/dev/bench/console_bench --benchmark_out=console.txt --benchmark_out_format=console | cat >/dev/null
// A manifest fetch, for scale, takes milliseconds on 127.0.0.1 and tens to hundreds over the internet.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "platform/console.h"
#include "platform/interrupt.h"

namespace kvr {
namespace {

// A plan line of the usual length.
constexpr char kLine[] = "  BepInExPack_Valheim 5.4.2202 : a installer/reparer (12 fichiers)\n";

Console& console() {
  // Declared first, so that it outlives the console that waits on it.
  static const std::unique_ptr<Interrupt> interrupt = make_interrupt();
  static const std::unique_ptr<Console> instance = make_console(*interrupt);
  return *instance;
}

void BM_ReportLineByLine(benchmark::State& state) {
  for (auto _ : state) {
    for (int64_t i = 0; i < state.range(0); ++i) console().write(kLine);
    benchmark::DoNotOptimize(console().flush());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_ReportAtOnce(benchmark::State& state) {
  std::string report;
  for (int64_t i = 0; i < state.range(0); ++i) report += kLine;
  for (auto _ : state) {
    console().write(report);
    benchmark::DoNotOptimize(console().flush());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// 140 lines: a plan of 128 packages with its summary; 5000: one line per file of the largest manifest.
BENCHMARK(BM_ReportLineByLine)->Arg(140)->Arg(5000);
BENCHMARK(BM_ReportAtOnce)->Arg(140)->Arg(5000);

}  // namespace
}  // namespace kvr

BENCHMARK_MAIN();
