// The K series, plain against every kernel this CPU runs, on the schemes where it costs most.
//
// Each benchmark times a whole computation (normalise, lambda, K). Counters: `terms` (series
// passes), `madd/s` (the multiply-adds the plain series performs, per second: the same count for
// every kernel, so it compares like with like); the label is the plan that actually ran, in words,
// starting with its kernel. The speed-ups are left to the report script.
//
// Every case also runs once more per kernel with flush-to-zero and denormals-are-zero set
// (name suffix "+ftz-daz"). Those results have the wrong bits; they are there only to show what
// subnormal operands still cost each kernel.
#include <benchmark/benchmark.h>
#include <pmmintrin.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "schemes.h"
#include "stats.h"

namespace vardelune {
namespace {

using bench::BenchSchemes;
using bench::Scheme;

// The CPU, stored beside the figures: its model name (which under a hypervisor may not say which
// core it is), the widest vector extension its flags list, and the logical CPUs of the machine.
std::string CpuDescription() {
  std::ifstream in("/proc/cpuinfo");
  std::string model = "unknown CPU";
  std::string flags;
  int cpus = 0;
  for (std::string line; std::getline(in, line);) {
    const std::size_t colon = line.find(':');
    std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    if (line.rfind("processor", 0) == 0) ++cpus;
    if (line.rfind("model name", 0) == 0) model = value;
    if (line.rfind("flags", 0) == 0) flags = " " + value + " ";
  }
  auto has = [&flags](const std::string& flag) {
    return flags.find(" " + flag + " ") != std::string::npos;
  };
  std::string out = model + (has("avx512f") ? ", AVX-512F" : has("avx2") ? ", AVX2" : ", no AVX2");
  if (has("hypervisor")) out += ", virtual machine";
  return out + ", " + std::to_string(cpus) + " CPUs";
}

// The multiply-adds of the plain series: pass j pairs every index of p with every entry of the
// previous pass.
double PlainMultiplyAdds(int32_t range, int32_t terms) {
  double count = 0;
  for (int32_t j = 1; j <= terms; ++j) count += (range + 1.0) * ((j - 1.0) * range + 1.0);
  return count;
}

KFit Compute(const Scheme& s, Kernel kernel) {
  const ScoreDistribution dist = NormalizeScores(s.low, s.high(), s.pr.data());
  const LambdaFit fit = CalculateLambda(dist);
  return CalculateKFit(dist, fit, kernel).value();
}

void Run(benchmark::State& state, const Scheme& s, Kernel kernel, bool flushSubnormals) {
  // MXCSR belongs to the thread, and this thread runs the other benchmarks next: set it only
  // around the timed loop.
  const unsigned mxcsr = _mm_getcsr();
  if (flushSubnormals) _mm_setcsr(mxcsr | _MM_FLUSH_ZERO_ON | _MM_DENORMALS_ZERO_ON);
  KFit k;
  for (auto _ : state) {
    k = Compute(s, kernel);
    benchmark::DoNotOptimize(k.K);
  }
  _mm_setcsr(mxcsr);
  state.SetLabel(DescribePlan(k.plan).text);  // the kernel that ran, then how
  state.counters["terms"] = k.terms;
  state.counters["range"] = s.high() - s.low;
  state.counters["madd/s"] = benchmark::Counter(
      PlainMultiplyAdds(s.high() - s.low, k.terms) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}

// Beside the typical schemes, the worst found at range 100, and the scheme with one subnormal
// probability beside the same scheme with a 0 there.
std::vector<Scheme> Schemes() {
  std::vector<Scheme> schemes = BenchSchemes();
  for (const auto& [name, middle] : {std::pair{"one_zero", 0.0}, {"one_subnormal", 1e-320}}) {
    Scheme s{std::string(name) + "/range:100", -50, std::vector<double>(101, 1.0)};
    s.pr.front() = 1.2;
    s.pr[50] = middle;
    schemes.push_back(std::move(s));
  }
  for (Scheme& s : bench::WorstSchemes(100)) schemes.push_back(std::move(s));
  return schemes;
}

int Register() {
  const std::vector<Scheme> schemes = Schemes();
  // The plain series and every kernel of the platform's list that this CPU runs.
  std::vector<Kernel> kernels = {Kernel::Plain};
  for (Kernel k : kBlockedKernels) {
    if (KernelSupported(k)) kernels.push_back(k);
  }
  // A kernel's run with FTZ and DAZ right after its normal one, so that their ratio sees the
  // same load on a shared machine.
  for (const Scheme& s : schemes) {
    for (Kernel kernel : kernels) {
      for (bool flush : {false, true}) {
        const std::string name = s.name + "/" + KernelName(kernel) + (flush ? "+ftz-daz" : "");
        benchmark::RegisterBenchmark(
            name.c_str(), [s, kernel, flush](benchmark::State& st) { Run(st, s, kernel, flush); })
            ->Unit(benchmark::kMicrosecond)
            ->MinTime(0.3);
      }
    }
  }
  benchmark::AddCustomContext("cpu", CpuDescription());
  benchmark::AddCustomContext("kernel_best",
                              KernelName(Compute(BenchSchemes().back(), Kernel::Best).kernel));
  return 0;
}

const int registered = Register();

}  // namespace
}  // namespace vardelune

BENCHMARK_MAIN();
