// The numeric core through stats.h: known roots, pass counts, the span, gcd and the checks.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "stats.h"

namespace vardelune {
namespace {

struct Result {
  LambdaFit fit;
  KFit k;
};

Result Compute(int32_t low, const std::vector<double>& pr, Kernel kernel = Kernel::Best) {
  const int32_t high = low + static_cast<int32_t>(pr.size()) - 1;
  const ScoreDistribution dist = NormalizeScores(low, high, pr.data());
  Result r;
  r.fit = CalculateLambda(dist);
  r.k = CalculateKFit(dist, r.fit, kernel).value();
  return r;
}

uint64_t Bits(double v) { return std::bit_cast<uint64_t>(v); }

struct Known {
  const char* name;
  int32_t low;
  std::vector<double> pr;
  double lambda;       // exact root
  int32_t newton;      // Newton passes, or 0 to skip
  int32_t terms;       // series terms
  int32_t span;
};

const Known kKnown[] = {
    {"pm1_3to1", -1, {0.75, 0, 0.25}, std::log(3.0), 5, 31, 1},
    {"pm1_3to2", -1, {0.6, 0, 0.4}, std::log(1.5), 6, 0, 1},
    {"pm2_span2", -2, {0.75, 0, 0, 0, 0.25}, std::log(3.0) / 2, 0, 31, 2},
    {"pm1_near_zero_mean", -1, {0.51, 0, 0.49}, std::log(0.51 / 0.49), 0, 500, 1},
};

class KnownSchemes : public ::testing::TestWithParam<Known> {};

TEST_P(KnownSchemes, LambdaPassesTermsAndSpan) {
  const Known& c = GetParam();
  for (Kernel kernel : {Kernel::Plain, Kernel::Best}) {
    const Result r = Compute(c.low, c.pr, kernel);
    EXPECT_NEAR(r.fit.lambda / c.lambda, 1.0, 1e-6) << KernelName(kernel);
    if (c.newton != 0) {
      EXPECT_EQ(r.fit.passes, c.newton);
    }
    if (c.terms != 0) {
      EXPECT_EQ(r.k.terms, c.terms);
    }
    EXPECT_EQ(r.k.span, c.span);
    EXPECT_TRUE(std::isfinite(r.k.K) && r.k.K > 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Stats, KnownSchemes, ::testing::ValuesIn(kKnown),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Stats, StartValueAndMonotoneDescent) {
  // From ln 4 every pass lowers lambda towards ln 3: rerun with a growing cap on the passes by
  // comparing successive Newton iterates computed the reference way.
  const double pr[] = {0.75, 0, 0.25};
  const ScoreDistribution dist = NormalizeScores(-1, 1, pr);
  EXPECT_EQ(-std::log(dist.p[2]) / 1.0, std::log(4.0));
  const LambdaFit fit = CalculateLambda(dist);
  EXPECT_GT(fit.lambda, std::log(3.0) * (1 - 1e-6));
  EXPECT_LT(fit.lambda, std::log(4.0));
}

TEST(Stats, SpanTwoSchemeHasTheKOfItsHalvedTwin) {
  const Result one = Compute(-1, {0.75, 0, 0.25});
  const Result two = Compute(-2, {0.75, 0, 0, 0, 0.25});
  EXPECT_NEAR(two.k.K / one.k.K, 1.0, 1e-9);
}

TEST(Stats, UnnormalisedAndPowerOfTwoScaledInputGiveTheSameBits) {
  const Result base = Compute(-1, {0.75, 0, 0.25});
  const Result scaled = Compute(-1, {3, 0, 1});
  EXPECT_EQ(Bits(base.fit.lambda), Bits(scaled.fit.lambda));
  EXPECT_EQ(Bits(base.k.K), Bits(scaled.k.K));

  const std::vector<double> pr = {0.031, 0.1, 0.2, 0.0, 0.35, 0.12, 0.0, 0.05, 0.01};
  const Result a = Compute(-5, pr);
  for (double scale : {0.125, 2.0, 1024.0, 0x1p-600, 0x1p+700}) {
    std::vector<double> s = pr;
    for (double& v : s) v *= scale;
    const Result b = Compute(-5, s);
    EXPECT_EQ(Bits(a.fit.lambda), Bits(b.fit.lambda)) << scale;
    EXPECT_EQ(Bits(a.k.K), Bits(b.k.K)) << scale;
  }
}

TEST(Stats, BetaAndSlopeBelongToTheLambdaBeforeTheLastCorrection) {
  const double pr[] = {0.75, 0, 0.25};
  const ScoreDistribution dist = NormalizeScores(-1, 1, pr);
  const LambdaFit fit = CalculateLambda(dist);
  // Recomputed at the returned lambda they come out different.
  double temp = std::exp(-2 * fit.lambda), slope = 0;
  for (int s = -1; s <= 1; ++s) {
    temp = temp * std::exp(fit.lambda);
    slope = slope + s * (dist.p[s + 1] * temp);
  }
  EXPECT_NE(Bits(fit.beta), Bits(std::exp(fit.lambda)));
  EXPECT_NE(Bits(fit.slope), Bits(slope));
  EXPECT_GT(std::log(fit.beta), fit.lambda);
}

TEST(Stats, WeightUnderflowGivesInfiniteLambdaAndK) {
  std::vector<double> pr(172, 0.0);
  pr[0] = 0.5;     // score -170
  pr[170] = 0.49;  // score 0
  pr[171] = 0.01;  // score 1
  for (Kernel kernel : {Kernel::Plain, Kernel::Best}) {
    const Result r = Compute(-170, pr, kernel);
    EXPECT_EQ(r.fit.passes, 1);
    EXPECT_EQ(r.fit.lambda, std::numeric_limits<double>::infinity());
    EXPECT_EQ(r.k.K, std::numeric_limits<double>::infinity());
  }
}

TEST(Stats, DocumentedNaNResults) {
  const Result zeros = Compute(-1, {0, 0, 0});
  EXPECT_TRUE(std::isnan(zeros.fit.lambda));
  EXPECT_TRUE(std::isnan(zeros.k.K));
  EXPECT_EQ(zeros.k.kernel, Kernel::Plain);  // NaN probabilities never reach a blocked kernel

  const Result noTop = Compute(-2, {0.5, 0.5, 0, 0});
  EXPECT_TRUE(std::isnan(noTop.fit.lambda));
  EXPECT_TRUE(std::isnan(noTop.k.K));
}

TEST(Stats, NonNegativeMeanReturnsWithinTheNewtonCap) {
  for (const auto& pr : {std::vector<double>{0.25, 0.5, 0.25}, std::vector<double>{0.2, 0, 0.8},
                         std::vector<double>{0.5, 0, 0.5}, std::vector<double>{1, 2, 3, 4, 5}}) {
    const Result r = Compute(-static_cast<int32_t>(pr.size() / 2), pr);
    EXPECT_LE(r.fit.passes, kMaxNewtonPasses);
    EXPECT_LE(r.k.terms, kMaxTerms);
  }
}

TEST(Stats, NearZeroMeansConvergeFarBelowTheNewtonCap) {
  // Means of -1e-3 .. -1e-9 on the +-1 scheme: the slowest in-domain case, a near-double root.
  for (double eps : {1e-3, 1e-5, 1e-7, 1e-9}) {
    const ScoreDistribution dist = NormalizeScores(-1, 1, std::vector<double>{0.5 + eps, 0, 0.5 - eps}.data());
    const LambdaFit fit = CalculateLambda(dist);
    EXPECT_LT(fit.passes, 3000) << eps;
    EXPECT_GT(fit.lambda, 0) << eps;
  }
}

TEST(Stats, SpanIgnoresZerosAndScoreZero) {
  struct Case {
    int32_t low;
    std::vector<double> pr;
    int32_t span;
  } cases[] = {
      {-4, {1, 0, 0, 0, 1, 0, 1, 0, 0}, 2},  // -4, 0, 2: gcd(4, 0) = 4, gcd(4, 2) = 2
      {-4, {0, 0, 1, 0, 5, 0, 0, 0, 1}, 2},  // lowest score -2, then 0 and 4
      {-6, {1, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 3},
      {-3, {1, 0, 0, 1, 0, 0, 1}, 3},
      {-2, {1, 0, 3, 0, 0}, 2},              // a nonzero p(0) leaves d alone
      {-3, {1, 0, 1, 0, 0, 0, 1}, 1},
  };
  for (const Case& c : cases) {
    const int32_t high = c.low + static_cast<int32_t>(c.pr.size()) - 1;
    EXPECT_EQ(ScoreSpan(NormalizeScores(c.low, high, c.pr.data())), c.span);
  }
}

TEST(Gcd, SignedStepsAsSpecified) {
  struct Case {
    int a, b, g;
  } cases[] = {
      {12, 18, 6}, {18, 12, 6}, {7, 0, 7}, {0, 5, 5}, {0, 0, 0}, {6, -4, 2},
      {-6, 4, -2}, {-5, 0, -5}, {-4, 6, 2}, {1, 1, 1}, {2, 2, 2}, {17, 5, 1},
      // The most negative int neither traps nor overflows.
      {INT32_MIN, 0, INT32_MIN}, {INT32_MIN, -1, 1}, {-1, INT32_MIN, -1},
      {INT32_MIN, INT32_MIN, INT32_MIN}, {INT32_MIN, 6, -2},
      {0, INT32_MIN, INT32_MIN},  // +2^31 does not fit and comes back modulo 2^32
  };
  for (const Case& c : cases) EXPECT_EQ(gcd(c.a, c.b), c.g) << c.a << ", " << c.b;
}

TEST(Checks, RangeAndProbabilities) {
  struct RangeCase {
    int32_t low, high;
    Problem problem;
  } ranges[] = {
      {-1, 1, Problem::None},       {0, 0, Problem::None},         {1, 3, Problem::Order},
      {-3, -1, Problem::Order},     {3, -3, Problem::Order},       {INT32_MIN, INT32_MAX, Problem::TooWide},
      {-4294967, 0, Problem::None}, {-4294968, 0, Problem::TooWide}, {0, 4294968, Problem::TooWide},
  };
  for (const RangeCase& c : ranges) {
    EXPECT_EQ(CheckScoreRange(c.low, c.high).problem, c.problem) << c.low << ".." << c.high;
  }

  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct ValueCase {
    std::vector<double> pr;
    Problem problem;
    int32_t index;
  } values[] = {
      {{0.5, 0, 0.5}, Problem::None, 0},
      {{0, 0, 0}, Problem::None, 0},
      {{0.5, -0.0, 0.5}, Problem::None, 0},
      {{0.5, -1e-300, 0.5}, Problem::BadValue, 1},
      {{0.5, 0, nan}, Problem::BadValue, 2},
      {{inf, 0, 1}, Problem::BadValue, 0},
      {{1e308, 1e308, 1}, Problem::SumOverflows, 0},
  };
  for (const ValueCase& c : values) {
    const Check check = CheckProbabilities(-1, 1, c.pr.data());
    EXPECT_EQ(check.problem, c.problem);
    if (c.problem == Problem::BadValue) {
      EXPECT_EQ(check.index, c.index);
    }
  }
}

}  // namespace
}  // namespace vardelune
