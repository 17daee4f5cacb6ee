// The K series, plain against every kernel this CPU runs, on the schemes where it costs most.
//
// Each benchmark times a whole computation (normalise, lambda, K). Counters: `terms` (series
// passes), `madd/s` (the multiply-adds the plain series performs, per second: the same count for
// every kernel, so it compares like with like); the label is the kernel that actually ran. The
// speed-ups are left to the report script.
//
// Every case also runs once more per kernel with flush-to-zero and denormals-are-zero set
// (name suffix "+ftz-daz"). Those results have the wrong bits; they are there only to show what
// subnormal operands still cost each kernel.
#include <benchmark/benchmark.h>
#include <pmmintrin.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "stats.h"

namespace vardelune {
namespace {

struct Scheme {
  std::string name;
  int32_t low;
  std::vector<double> pr;
  int32_t high() const { return low + static_cast<int32_t>(pr.size()) - 1; }
};

// A dense random scheme on low..low+range whose mean is pushed to just below zero, so the
// series runs all 500 terms. density < 1 zeroes that share of the probabilities.
Scheme NearZeroMean(int32_t range, double density, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  Scheme s;
  s.low = -((range + 1) / 2);
  s.pr.assign(static_cast<std::size_t>(range) + 1, 0.0);
  for (double& v : s.pr) v = unit(rng) < density ? 0.1 + unit(rng) : 0.0;
  s.pr.front() = std::max(s.pr.front(), 0.5);
  s.pr.back() = std::max(s.pr.back(), 0.1);
  double mean = 0, total = 0;
  for (std::size_t i = 0; i < s.pr.size(); ++i) {
    mean += (s.low + static_cast<double>(i)) * s.pr[i];
    total += s.pr[i];
  }
  // Move mass between the two ends until the mean per unit of probability is -1e-3.
  const double target = -1e-3 * total;
  const double shift = (mean - target) / (s.high() - s.low);  // mass from high to low
  s.pr.front() += std::max(0.0, shift);
  s.pr.back() += std::max(0.0, -shift);
  return s;
}

std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] != '#') lines.push_back(line);
  }
  return lines;
}

// p(s) = sum of f_a f_b over the pairs with M[a][b] = s.
Scheme Blosum62() {
  const std::string dir = VARDELUNE_DATA_DIR;
  std::map<char, double> freq;
  for (const std::string& line : Lines(dir + "/robinson.txt")) {
    std::istringstream in(line);
    char a;
    double f;
    if (in >> a >> f) freq[a] = f;
  }
  const std::vector<std::string> rows = Lines(dir + "/blosum62.txt");
  std::vector<char> letters;
  {
    std::istringstream in(rows.at(0));
    for (char c; in >> c;) letters.push_back(c);
  }
  std::map<int, double> p;
  for (std::size_t r = 1; r < rows.size(); ++r) {
    std::istringstream in(rows[r]);
    char a;
    in >> a;
    for (char b : letters) {
      int score;
      in >> score;
      p[score] += freq.at(a) * freq.at(b);
    }
  }
  Scheme s{"blosum62", p.begin()->first, {}};
  for (int score = p.begin()->first; score <= p.rbegin()->first; ++score) {
    s.pr.push_back(p.count(score) ? p[score] : 0.0);
  }
  return s;
}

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
  state.SetLabel(KernelName(k.kernel));
  state.counters["terms"] = k.terms;
  state.counters["range"] = s.high() - s.low;
  state.counters["madd/s"] = benchmark::Counter(
      PlainMultiplyAdds(s.high() - s.low, k.terms) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}

int Register() {
  std::vector<Scheme> schemes;
  for (int32_t range : {2, 4, 15, 30, 60, 120, 250}) {
    Scheme s = NearZeroMean(range, 1.0, 1000 + range);
    s.name = "mean~0/range:" + std::to_string(range);
    schemes.push_back(std::move(s));
  }
  schemes.push_back(Blosum62());
  {
    Scheme s = NearZeroMean(100, 0.2, 7);
    s.name = "80%zero/range:100";
    schemes.push_back(std::move(s));
  }
  // Every kernel this CPU runs, in the enum's order, so that a new one is timed without an edit.
  std::vector<Kernel> kernels;
  for (auto k = static_cast<int32_t>(Kernel::Plain); k < static_cast<int32_t>(Kernel::Best); ++k) {
    if (KernelSupported(static_cast<Kernel>(k))) kernels.push_back(static_cast<Kernel>(k));
  }
  // A kernel's run with FTZ and DAZ right after its normal one, so that their ratio sees the
  // same load on a shared machine.
  for (const Scheme& s : schemes) {
    for (Kernel kernel : kernels) {
      for (bool flush : {false, true}) {
        const std::string name = s.name + "/" + KernelName(kernel) + (flush ? "+ftz-daz" : "");
        benchmark::RegisterBenchmark(name.c_str(), [s, kernel, flush](benchmark::State& st) {
          Run(st, s, kernel, flush);
        })->Unit(benchmark::kMicrosecond)->MinTime(0.3);
      }
    }
  }
  benchmark::AddCustomContext("cpu", CpuDescription());
  benchmark::AddCustomContext("kernel_best",
                              KernelName(Compute(schemes.back(), Kernel::Best).kernel));
  return 0;
}

const int registered = Register();

}  // namespace
}  // namespace vardelune

BENCHMARK_MAIN();
