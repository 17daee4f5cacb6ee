// The island simulation's kernels beside the scalar reference: BLOSUM62 with gap costs 11/1 and
// the Robinson & Robinson frequencies, whole calls (letters drawn, islands collected) of about 16
// million cells, in cells (query length x subject length x pairs) per second of one core. The
// cutoff is 34, where the estimate puts it for this scheme (lambda * score = 9), on pairs of 300,
// 600 and 1000 letters (the estimate's default is 1200), to show how the rate moves with length.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "gapped/gapped.h"
#include "tests/gapped/simulate.h"

namespace vardelune::gapped {
namespace {

void Simulation(benchmark::State& state, int32_t kernel, int32_t length) {
  const Scheme s = Blosum62(VARDELUNE_DATA_DIR);
  // About 16 million cells a call, in whole groups of 16 pairs.
  const int32_t pairs =
      int32_t((16000000 + int64_t(length) * length - 1) / (int64_t(length) * length) + 15) / 16 *
      16;
  int64_t first = 0;
  for (auto _ : state) {
    const std::vector<int32_t> out =
        RunSimulation(MakeRequest(s, 11, 1, length, length, 2024, first, pairs, 34, kernel));
    benchmark::DoNotOptimize(out.data());
    first += pairs;
  }
  state.counters["cells/s"] = benchmark::Counter(
      double(length) * length * pairs * double(state.iterations()), benchmark::Counter::kIsRate);
}

void Register() {
  for (const KernelInfo& k : Kernels()) {
    if (!k.runs()) continue;
    for (int32_t length : {300, 600, 1000}) {
      benchmark::RegisterBenchmark(
          ("gapped/blosum62_11_1/" + std::string(k.name) + "/length:" + std::to_string(length))
              .c_str(),
          [id = k.id, length](benchmark::State& state) { Simulation(state, id, length); })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
}

}  // namespace
}  // namespace vardelune::gapped

int main(int argc, char** argv) {
  vardelune::gapped::Register();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
