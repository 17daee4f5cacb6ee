// The K series, plain against every kernel this CPU runs, on the schemes where it costs most.
//
// Each benchmark times a whole computation (normalise, lambda, K). Counters: `terms` (series
// passes), `madd/s` (the multiply-adds the plain series performs, per second: the same count for
// every kernel, so it compares like with like) and `speedup` is left to the report script.
#include <benchmark/benchmark.h>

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

// The multiply-adds of the plain series: pass j pairs every index of p with every entry of the
// previous pass.
double PlainMultiplyAdds(int32_t range, int32_t terms) {
  double count = 0;
  for (int32_t j = 1; j <= terms; ++j) count += (range + 1.0) * ((j - 1.0) * range + 1.0);
  return count;
}

void Run(benchmark::State& state, const Scheme& s, Kernel kernel) {
  if (!KernelSupported(kernel)) {
    state.SkipWithError("kernel not supported on this CPU");
    return;
  }
  KFit k;
  for (auto _ : state) {
    const ScoreDistribution dist = NormalizeScores(s.low, s.high(), s.pr.data());
    const LambdaFit fit = CalculateLambda(dist);
    k = CalculateKFit(dist, fit, kernel).value();
    benchmark::DoNotOptimize(k.K);
  }
  if (k.kernel != kernel) state.SkipWithError("a different kernel ran");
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
  for (const Scheme& s : schemes) {
    for (Kernel kernel : {Kernel::Plain, Kernel::Portable, Kernel::Avx2, Kernel::Avx512}) {
      benchmark::RegisterBenchmark((s.name + "/" + KernelName(kernel)).c_str(),
                                   [s, kernel](benchmark::State& st) { Run(st, s, kernel); })
          ->Unit(benchmark::kMicrosecond)
          ->MinTime(0.3);
    }
  }
  return 0;
}

const int registered = Register();

}  // namespace
}  // namespace vardelune

BENCHMARK_MAIN();
