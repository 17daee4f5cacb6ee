// Every convolution kernel the machine runs against the plain series, bit for bit.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "kernel_list.h"
#include "stats.h"
#include "stats/series/kernels.h"

namespace vardelune {

// How ctest and gtest name a kernel parameter.
void PrintTo(Kernel kernel, std::ostream* os) { *os << KernelName(kernel); }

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
    // The best is the last row of the table that the CPU runs.
    Kernel best = Kernel::Plain;
    for (const KernelRow& row : kKernelRows) {
      if (KernelSupported(row.id)) best = row.id;
    }
    EXPECT_EQ(k.kernel, best);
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

TEST_P(EveryKernel, AnInfiniteWeightTimesAZeroBelowTheSupportIsNaN) {
  // A hand-made fit whose beta overflows the weights to +inf within a pass. Every term is then +inf
  // and the series goes on, until the low tail (p(-1)^j) has underflowed to zeros below the
  // support: there the reference's 0 * inf makes the term NaN, which ends the series. A kernel
  // must not take a zero below the support for a term that adds nothing.
  const double pr[] = {1e-3, 0.5, 0.499};
  const ScoreDistribution dist = NormalizeScores(-1, 1, pr);
  LambdaFit fit;
  fit.lambda = 1e-3;
  fit.beta = 1e300;
  fit.slope = 1;
  const KFit plain = CalculateKFit(dist, fit, Kernel::Plain).value();
  const KFit fast = CalculateKFit(dist, fit, GetParam()).value();
  ASSERT_NE(fast.kernel, Kernel::Plain);
  ASSERT_TRUE(std::isnan(plain.Sum));
  EXPECT_GT(plain.terms, 100);
  EXPECT_EQ(fast.terms, plain.terms);
  EXPECT_EQ(Bits(fast.Sum), Bits(plain.Sum));
}

// Every pass's whole table, as the observer sees it.
struct Tables {
  std::vector<std::vector<double>> passes;
  static void Record(void* context, int32_t pass, const double* P, int64_t entries) {
    auto* t = static_cast<Tables*>(context);
    if (static_cast<std::size_t>(pass) != t->passes.size() + 1) std::abort();  // passes in order
    t->passes.emplace_back(P, P + entries);
  }
};

Tables Observe(const ScoreDistribution& dist, const LambdaFit& fit, Kernel kernel, KFit* k) {
  Tables tables;
  const PassObserver observer{&Tables::Record, &tables};
  *k = CalculateKFit(dist, fit, kernel, &observer).value();
  return tables;
}

bool Subnormal(double v) { return v != 0 && std::fabs(v) < DBL_MIN; }

// The path a case is built to take: its driver, walk and whether long runs share loads.
struct Path {
  SeriesDriver driver;
  SeriesWalk walk;
  bool skewed;
};

struct TableCase {
  const char* name;
  int32_t low;
  std::vector<double> pr;
  int64_t subnormals;  // at least this many subnormal entries over all passes
  Path portable;       // the path of a kernel that does not interleave (the portable one)
  Path wide;           // of one that does (stats/kernel_table.h)
  bool small;          // whether a kernel whose row allows them takes the small-entry products
  bool exact;          // whether probabilities below 2^-122 take exact terms
};

constexpr Path kPairsByRuns = {SeriesDriver::Pairs, SeriesWalk::Runs, false};
constexpr Path kPairsByNonzeros = {SeriesDriver::Pairs, SeriesWalk::Nonzeros, false};
constexpr Path kInterleaved = {SeriesDriver::Interleaved, SeriesWalk::Runs, false};
constexpr Path kInterleavedSkewed = {SeriesDriver::Interleaved, SeriesWalk::Runs, true};
constexpr Path kOneTableByRuns = {SeriesDriver::OneTable, SeriesWalk::Runs, false};
constexpr Path kOneTableByNonzeros = {SeriesDriver::OneTable, SeriesWalk::Nonzeros, false};

// Scores low..high, all zero but the given ones.
std::vector<double> Sparse(int32_t low, int32_t high,
                           std::initializer_list<std::pair<int32_t, double>> nonzero) {
  std::vector<double> pr(static_cast<std::size_t>(high - low) + 1, 0.0);
  for (const auto& [score, v] : nonzero) pr[static_cast<std::size_t>(score - low)] = v;
  return pr;
}

// Every score of a range nonzero, tapering to 1e-9 at both ends and heavier on the low side: the
// ends of the table fall through the subnormals after some thirty passes, and the mean is negative
// enough to end the series there.
std::vector<double> DenseTapered(int32_t range, double tilt) {
  std::vector<double> pr(static_cast<std::size_t>(range) + 1);
  for (int32_t i = 0; i <= range; ++i) {
    const double bell = std::sin(3.141592653589793 * (i + 0.5) / (range + 1));
    pr[i] = 1e-9 + bell * bell * (1 + tilt * (range - 2.0 * i) / range);
  }
  return pr;
}

// Schemes whose tables meet the subnormal range in many passes, each in its own way, and each
// built to take a path of the blocked kernels (asserted below, so that a changed threshold cannot
// leave a path untested). K alone would not show a wrong subnormal (they seldom reach it): every
// entry of every pass is compared.
// clang-format off
const TableCase kTableCases[] = {
    // 500 passes; P[0] = 2^-4j is subnormal from pass 256 to 268, the entries above it follow one
    // after another, and every probability is a short dyadic, so many products p[i] * P[k] land
    // exactly half-way between two subnormals (counted below).
    {"dyadic_halfway", -1, {1.0 / 16, 57.0 / 64, 3.0 / 64}, 4000,
     kPairsByRuns, kPairsByRuns, true, false},
    // A wide low tail through the subnormals at many passes (190), beside large probabilities;
    // 7 nonzero probabilities in 4 runs are walked one by one.
    {"wide_tail", -40, {1e-3, 0, 0, 0.02, 0, 0, 0, 0, 0.01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.35,
                        0.4, 0.15, 0.2}, 3000,
     kPairsByNonzeros, kPairsByNonzeros, true, false},
    // A probability of 1e-300 beside ones near 1: its terms take the exact product against every
    // entry (the general one: 1e-300 is below what the small-entry product takes), the others
    // the plain multiply or, where they read tiny entries, the small-entry products.
    {"tiny_beside_large", -3, {0.3, 1e-300, 0.3, 0.1, 0.2, 0.1}, 20,
     kPairsByRuns, kPairsByRuns, true, true},
    // A subnormal probability in a near-zero mean (500 passes): every product with it is
    // subnormal or zero, half-way cases among them (1e-320 is 2024 * 2^-1074).
    {"subnormal_probability", -6, {1.2, 1, 1, 1, 1, 1, 1e-320, 1, 1, 1, 1, 1, 1}, 9000,
     kPairsByRuns, kPairsByRuns, true, true},
    // Subnormal probabilities walked one by one among scattered ones, the lowest score's among
    // them (its entries P[0] = p(low)^j are zero from pass 2 on).
    {"scattered_subnormals", -40, Sparse(-40, 2, {{-40, 1e-310}, {-37, 1e-3}, {-32, 4e-318},
                                                  {-1, 0.35}, {0, 0.4}, {1, 0.15}, {2, 0.2}}),
     70000, kPairsByNonzeros, kPairsByNonzeros, true, true},
    // A subnormal probability near the top of a long run: the run of 105 before it still shares
    // loads on the kernels that interleave, the exact term is a run of its own.
    {"subnormal_in_long_run", -60, [] {
       std::vector<double> pr = DenseTapered(110, 0.3);
       pr[105] = 3e-320;
       return pr;
     }(), 25, kPairsByRuns, kInterleavedSkewed, true, true},
    // Exact terms whose lanes' sums are small but not negligible: a lane's first term, with the
    // tiny 1e-295, leaves a sum near 1e-296, and the subnormal 2e-308 then adds a product that
    // changes it (half an ulp of the sum is far below the product).
    {"subnormal_after_tiny_sum", -3, {1e-295, 2e-308, 0.6, 0.1, 0.3}, 5,
     kPairsByRuns, kPairsByRuns, true, true},
    // A tiny normal p(high) q = 0x1.9fdf8bcce5424p-538 whose square, the top entry of pass 2,
    // rounds up to the least subnormal: q q lies in (2^-1075, 2^-1074), and q is barely above
    // the entries whose products with it round to 0.
    {"tiny_p_high_squared", -2, {0.5, 0.3, 0.1, 0.05, 0.05, 0x1.9fdf8bcce5424p-538}, 1,
     kPairsByRuns, kPairsByRuns, true, true},
    // A near-zero mean on a mid range: 500 passes whose tails underflow through the subnormals at
    // both ends of the table.
    {"near_zero_mean", -6, {0.5, 0.3, 0.2, 0.4, 0.3, 0.6, 0.5, 0.45, 0.3, 0.2, 0.35, 0.15, 0.5},
     10000, kPairsByRuns, kPairsByRuns, true, false},
    // 111 nonzero probabilities in one run: too many for the pairs on the kernels that interleave
    // (AVX2, AVX2 with FMA, AVX-512), which interleave and share loads in the run, and the ends of
    // the table through the subnormals.
    {"dense_long_run", -60, DenseTapered(110, 0.3), 20,
     kPairsByRuns, kInterleavedSkewed, true, false},
    // Wider than the pairs' two tables allow (range 1025 and 1030): one table with SSE2, by
    // nonzeros where they are scattered and by runs where not; the kernels that interleave do. A
    // mean well below zero ends the series within a few dozen passes.
    {"wider_than_two_tables_scattered", -1022, Sparse(-1022, 3, {{-1022, 1e-3}, {-4, 0.849},
                                                               {3, 0.15}}), 0,
     kOneTableByNonzeros, kInterleaved, true, false},
    {"wider_than_two_tables_by_runs", -1027, Sparse(-1027, 3, {{-1027, 1e-3}, {-4, 0.3},
                                                             {-3, 0.2}, {-2, 0.15}, {-1, 0.1},
                                                             {0, 0.05}, {1, 0.03}, {2, 0.019},
                                                             {3, 0.15}}),
     0, kOneTableByRuns, kInterleaved, true, false},
};
// clang-format on

TEST_P(EveryKernel, MatchesThePlainTableAfterEveryPass) {
  for (const TableCase& c : kTableCases) {
    SCOPED_TRACE(c.name);
    const int32_t high = c.low + static_cast<int32_t>(c.pr.size()) - 1;
    const ScoreDistribution dist = NormalizeScores(c.low, high, c.pr.data());
    const LambdaFit fit = CalculateLambda(dist);
    KFit plain, fast;
    const Tables want = Observe(dist, fit, Kernel::Plain, &plain);
    const Tables got = Observe(dist, fit, GetParam(), &fast);
    ASSERT_NE(fast.kernel, Kernel::Plain) << "the scheme fell back to the plain path";
    const KernelRow& row = *FindKernelRow(fast.kernel);
    const Path& path = row.interleaves ? c.wide : c.portable;
    SeriesPlan plan;
    plan.kernel = fast.kernel;
    plan.plainBecause = PlainBecause::NotPlain;
    plan.driver = path.driver;
    plan.walk = path.walk;
    plan.skewedRuns = path.skewed;
    plan.smallProducts = row.smallProducts && c.small;
    plan.exactTerms = c.exact;
    ASSERT_STREQ(DescribePlan(fast.plan).text, DescribePlan(plan).text) << "not the path built for";
    ASSERT_GE(got.passes.size(), want.passes.size());  // a kernel may compute one pass ahead
    int64_t subnormals = 0;
    for (std::size_t j = 0; j < want.passes.size(); ++j) {
      ASSERT_EQ(got.passes[j].size(), want.passes[j].size()) << "pass " << j + 1;
      for (std::size_t k = 0; k < want.passes[j].size(); ++k) {
        ASSERT_EQ(Bits(got.passes[j][k]), Bits(want.passes[j][k]))
            << "pass " << j + 1 << " entry " << k;
        subnormals += Subnormal(want.passes[j][k]);
      }
    }
    EXPECT_GE(subnormals, c.subnormals) << "the case no longer reaches the subnormal range";
    EXPECT_EQ(Bits(fast.Sum), Bits(plain.Sum));
    EXPECT_EQ(Bits(fast.K), Bits(plain.K));

    if (std::string(c.name) == "dyadic_halfway") {
      // p = 3 * 2^-6 times a subnormal entry m * 2^-1074 is 3m * 2^-1080: half-way between two
      // subnormals when 3m = 32 mod 64.
      int64_t halfway = 0;
      for (const std::vector<double>& pass : want.passes) {
        for (double v : pass) {
          if (Subnormal(v) && (3 * Bits(v)) % 64 == 32) ++halfway;
        }
      }
      EXPECT_GE(halfway, 50);
    }
  }
}

// Under an emulated CPU (tests/CMakeLists.txt) the check must see what that CPU lacks, and Best
// fall back (ReallyRuns checks which kernel it then is).
TEST(KernelChoice, SeesTheCpuItRunsOn) {
  const char* cpu = std::getenv("VARDELUNE_TEST_CPU");
  if (cpu == nullptr) GTEST_SKIP() << "not on an emulated CPU";
  if (std::string(cpu) == "without-avx2") {
    EXPECT_FALSE(KernelSupported(Kernel::Avx2));
    EXPECT_FALSE(KernelSupported(Kernel::Avx512));
  } else if (std::string(cpu) == "avx2-without-avx512") {
    EXPECT_TRUE(KernelSupported(Kernel::Avx2));
    EXPECT_FALSE(KernelSupported(Kernel::Avx512));
  } else {
    FAIL() << "unknown VARDELUNE_TEST_CPU " << cpu;
  }
}

// A kernel this CPU lacks is replaced by the last row before it that it runs (on this machine
// every row may run; the emulated CPUs lack some).
TEST(KernelChoice, AKernelTheCpuLacksFallsBackToTheRowBeforeIt) {
  const double pr[] = {0.5, 0.2, 0.0, 0.3};
  const ScoreDistribution dist = NormalizeScores(-2, 1, pr);
  const LambdaFit fit = CalculateLambda(dist);
  Kernel before = Kernel::Plain;
  for (const KernelRow& row : kKernelRows) {
    if (KernelSupported(row.id)) {
      before = row.id;
      continue;
    }
    SCOPED_TRACE(row.name);
    EXPECT_EQ(CalculateKFit(dist, fit, row.id)->kernel, before);
  }
}

TEST(KernelChoice, BestIsAvx512ForWideSchemes) {
  if (!KernelSupported(Kernel::Avx512)) GTEST_SKIP() << "no AVX-512 on this CPU";
  std::vector<double> pr(101, 0.01);
  pr[0] = 0.5;
  const ScoreDistribution wide = NormalizeScores(-50, 50, pr.data());
  EXPECT_EQ(CalculateKFit(wide, CalculateLambda(wide))->kernel, Kernel::Avx512);
}

INSTANTIATE_TEST_SUITE_P(Kernels, EveryKernel, ::testing::ValuesIn(KernelsToTest(false)),
                         [](const auto& info) { return std::string(KernelName(info.param)); });

}  // namespace
}  // namespace vardelune
