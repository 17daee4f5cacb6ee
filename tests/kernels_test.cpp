// Every convolution kernel the machine runs against the plain series, bit for bit.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "stats.h"

namespace vardelune {
namespace {

struct Scheme {
  int32_t low;
  std::vector<double> pr;
  int32_t high() const { return low + static_cast<int32_t>(pr.size()) - 1; }
};

// Random schemes over the shapes that stress the blocked kernels: every range up to 70 (past two
// whole blocks of every kernel, so every remainder) and a spread up to 300, dense and sparse,
// unnormalised, with a clearly negative mean (a few dozen terms); and, on smaller ranges where the
// plain series stays quick, means pushed close to zero (500 terms, tails deep in the subnormals).
Scheme RandomScheme(std::mt19937_64& rng, int32_t range, double density, double meanPerScore) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // A clearly negative mean needs the lower half of the range on the negative side.
  const int32_t least = meanPerScore < -0.01 ? std::max(1, range / 2) : 1;
  std::uniform_int_distribution<int32_t> split(least, std::max(least, range - 1));
  Scheme s;
  s.low = -split(rng);
  s.pr.resize(static_cast<std::size_t>(range) + 1);
  const double scale = std::ldexp(1.0, static_cast<int>(unit(rng) * 40) - 20);
  for (double& v : s.pr) v = unit(rng) < density ? unit(rng) * scale : 0.0;
  s.pr.back() = (0.05 + unit(rng)) * scale;  // p(high) > 0
  // Weight the lowest score until the mean is meanPerScore * range per unit of probability.
  double mean = 0, total = 0;
  for (std::size_t i = 0; i < s.pr.size(); ++i) {
    mean += (s.low + static_cast<double>(i)) * s.pr[i];
    total += s.pr[i];
  }
  const double target = meanPerScore * range;
  // mean + x * low = target * (total + x)
  const double x = (mean - target * total) / (target - s.low);
  if (x > 0) s.pr[0] += x;
  return s;
}

std::vector<Scheme> RandomSchemes() {
  std::mt19937_64 rng(20261218);
  std::vector<Scheme> schemes;
  for (int32_t range = 1; range <= 300; range += range < 70 ? 1 : 23) {
    schemes.push_back(RandomScheme(rng, range, 1.0, -0.2));
    schemes.push_back(RandomScheme(rng, range, 0.2, -0.2));
    if (range <= 24 || range == 32 || range == 33 || range == 65) {
      schemes.push_back(RandomScheme(rng, range, range % 2 ? 1.0 : 0.3, -1e-4));
    }
  }
  return schemes;
}

uint64_t Bits(double v) { return std::bit_cast<uint64_t>(v); }

class EveryKernel : public ::testing::TestWithParam<Kernel> {
 protected:
  void SetUp() override {
    if (!KernelSupported(GetParam())) GTEST_SKIP() << KernelName(GetParam()) << " not on this CPU";
  }
};

TEST_P(EveryKernel, MatchesThePlainSeriesBitForBit) {
  const Kernel kernel = GetParam();
  int32_t longest = 0;
  for (const Scheme& s : RandomSchemes()) {
    const ScoreDistribution dist = NormalizeScores(s.low, s.high(), s.pr.data());
    const LambdaFit fit = CalculateLambda(dist);
    const KFit plain = CalculateKFit(dist, fit, Kernel::Plain).value();
    const KFit fast = CalculateKFit(dist, fit, kernel).value();
    const std::string where = "scores " + std::to_string(s.low) + ".." + std::to_string(s.high());
    ASSERT_EQ(plain.kernel, Kernel::Plain);
    ASSERT_EQ(Bits(fast.Sum), Bits(plain.Sum)) << where;
    ASSERT_EQ(Bits(fast.K), Bits(plain.K)) << where;
    ASSERT_EQ(fast.terms, plain.terms) << where;
    ASSERT_EQ(fast.span, plain.span) << where;
    longest = std::max(longest, fast.terms);
  }
  EXPECT_EQ(longest, kMaxTerms);  // the near-zero means really ran the series to its cap
}

TEST_P(EveryKernel, ReallyRuns) {
  const double pr[] = {0.5, 0.2, 0.0, 0.3};
  const ScoreDistribution dist = NormalizeScores(-2, 1, pr);
  const KFit k = CalculateKFit(dist, CalculateLambda(dist), GetParam()).value();
  if (GetParam() == Kernel::Best) {
    EXPECT_EQ(k.kernel, KernelSupported(Kernel::Avx512) ? Kernel::Avx512
                        : KernelSupported(Kernel::Avx2) ? Kernel::Avx2 : Kernel::Portable);
  } else {
    EXPECT_EQ(k.kernel, GetParam());
  }
}

TEST_P(EveryKernel, SubnormalTailsAreNotFlushed) {
  // Scores -300..1: after a few passes the table's lowest entries are products of many factors
  // near 1e-3 and fall into the subnormal range; flushing them would change the weighted sums.
  std::vector<double> pr(302, 0.0);
  pr[0] = 1e-3;
  pr[299] = 0.6;
  pr[300] = 0.3;
  pr[301] = 0.1;
  const ScoreDistribution dist = NormalizeScores(-300, 1, pr.data());
  const LambdaFit fit = CalculateLambda(dist);
  const KFit plain = CalculateKFit(dist, fit, Kernel::Plain).value();
  const KFit fast = CalculateKFit(dist, fit, GetParam()).value();
  EXPECT_EQ(Bits(fast.K), Bits(plain.K));
  EXPECT_EQ(Bits(fast.Sum), Bits(plain.Sum));
}

// Run under an emulated CPU without AVX2, the check must see none (and Best fall back to Portable,
// which ReallyRuns checks).
TEST(KernelChoice, SeesTheCpuItRunsOn) {
  if (std::getenv("VARDELUNE_TEST_CPU_WITHOUT_AVX2") == nullptr) GTEST_SKIP();
  EXPECT_FALSE(KernelSupported(Kernel::Avx2));
}

INSTANTIATE_TEST_SUITE_P(Kernels, EveryKernel,
                         ::testing::Values(Kernel::Portable, Kernel::Avx2, Kernel::Avx512, Kernel::Best),
                         [](const auto& info) { return std::string(KernelName(info.param)); });

}  // namespace
}  // namespace vardelune
