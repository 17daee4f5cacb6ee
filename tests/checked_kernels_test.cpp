// The kernels built with VARDELUNE_CHECK_PRODUCTS, on the benchmark's schemes: every PlainProduct
// of the convolution and the term sums aborts, naming its operands, if it takes or gives a
// subnormal (or a product below 2^-1022). That the kernels keep every such product to the exact
// route is then shown on any CPU, whether or not its multiplies slow down on subnormals.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "stats.h"

namespace vardelune {
namespace {

struct Scheme {
  std::string name;
  int32_t low = 0;
  std::vector<double> pr;
  int32_t high() const { return low + static_cast<int32_t>(pr.size()) - 1; }
};

// As bench/series_bench.cpp builds them: a random scheme on low..low+range whose mean is pushed
// to just below zero (the series runs long, its tails deep in the subnormals), density < 1
// zeroing that share of the probabilities.
Scheme NearZeroMean(const std::string& name, int32_t range, double density, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  Scheme s;
  s.name = name;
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
  const double target = -1e-3 * total;
  const double shift = (mean - target) / (s.high() - s.low);
  s.pr.front() += std::max(0.0, shift);
  s.pr.back() += std::max(0.0, -shift);
  return s;
}

std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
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
  std::istringstream head(rows.at(0));
  for (char c; head >> c;) letters.push_back(c);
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

std::vector<Scheme> BenchSchemes() {
  std::vector<Scheme> schemes;
  for (int32_t range : {2, 4, 15, 30, 60, 120, 250}) {
    schemes.push_back(NearZeroMean("mean0_range" + std::to_string(range), range, 1.0, 1000 + range));
  }
  schemes.push_back(Blosum62());
  schemes.push_back(NearZeroMean("zero80_range100", 100, 0.2, 7));
  return schemes;
}

struct Case {
  Scheme scheme;
  Kernel kernel;
};

std::vector<Case> Cases() {
  std::vector<Case> cases;
  for (const Scheme& s : BenchSchemes()) {
    for (Kernel k : {Kernel::Portable, Kernel::Avx2, Kernel::Avx512}) cases.push_back({s, k});
  }
  return cases;
}

// How ctest and gtest name a case.
void PrintTo(const Case& c, std::ostream* os) { *os << c.scheme.name << " " << KernelName(c.kernel); }

class CheckedKernel : public ::testing::TestWithParam<Case> {};

TEST_P(CheckedKernel, NoPlainProductMeetsASubnormal) {
  const Case& c = GetParam();
  if (!KernelSupported(c.kernel)) GTEST_SKIP() << KernelName(c.kernel) << " not on this CPU";
  const ScoreDistribution dist = NormalizeScores(c.scheme.low, c.scheme.high(), c.scheme.pr.data());
  const LambdaFit fit = CalculateLambda(dist);
  const KFit k = CalculateKFit(dist, fit, c.kernel).value();  // aborts on a subnormal product
  EXPECT_EQ(k.kernel, c.kernel) << "the scheme took the plain path, which is not checked";
}

INSTANTIATE_TEST_SUITE_P(BenchSchemes, CheckedKernel, ::testing::ValuesIn(Cases()),
                         [](const auto& info) {
                           return info.param.scheme.name + "_" + KernelName(info.param.kernel);
                         });

}  // namespace
}  // namespace vardelune
