// The numeric core through stats.h: known roots, pass counts, the span, gcd and the checks.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "kernel_list.h"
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

// One Newton pass written out from its steps, to follow the iterates of CalculateLambda's loop.
struct NewtonPass {
  double beta, slope, delta, next;
};

NewtonPass PassAt(const ScoreDistribution& dist, double lambda) {
  NewtonPass pass;
  pass.beta = std::exp(lambda);
  double temp = std::exp(static_cast<double>(dist.low - 1) * lambda);
  double y = 0;
  pass.slope = 0;
  for (int32_t i = 0; i <= dist.range; ++i) {
    temp = temp * pass.beta;
    const double temp2 = dist.p[i] * temp;
    y = y + temp2;
    pass.slope = pass.slope + static_cast<double>(dist.low + i) * temp2;
  }
  pass.delta = (y - 1) / pass.slope;
  pass.next = lambda - pass.delta;
  return pass;
}

// Scores -1, 0, 1 with 0.75, 0, 0.25: the start is ln 4, five passes fall towards ln 3, and the fit
// holds the last pass's beta and slope, which the series and the closing formula then use.
class Newton : public ::testing::Test {
 protected:
  const double pr_[3] = {0.75, 0, 0.25};
  const ScoreDistribution dist_ = NormalizeScores(-1, 1, pr_);
  const LambdaFit fit_ = CalculateLambda(dist_);
};

TEST_F(Newton, StartsAtLn4AndDescendsPassByPass) {
  double lambda = -std::log(dist_.p[2]) / 1.0;
  EXPECT_EQ(Bits(lambda), Bits(std::log(4.0)));
  std::vector<NewtonPass> passes;
  for (;;) {
    const NewtonPass pass = PassAt(dist_, lambda);
    passes.push_back(pass);
    EXPECT_LT(pass.next, lambda) << "pass " << passes.size() << " did not descend";
    lambda = pass.next;
    if (!(pass.delta / lambda > kLambdaTolerance)) break;
    EXPECT_GT(lambda, std::log(3.0)) << "pass " << passes.size() << " went below the root";
  }
  ASSERT_EQ(passes.size(), 5u);
  EXPECT_EQ(fit_.passes, 5);
  EXPECT_EQ(Bits(fit_.lambda), Bits(lambda));
  EXPECT_EQ(Bits(fit_.beta), Bits(passes.back().beta));
  EXPECT_EQ(Bits(fit_.slope), Bits(passes.back().slope));
  // The same two recomputed at the returned lambda are other values, so the checks above tell the
  // last pass's from the final lambda's.
  const NewtonPass atFinal = PassAt(dist_, fit_.lambda);
  EXPECT_NE(Bits(atFinal.beta), Bits(fit_.beta));
  EXPECT_NE(Bits(atFinal.slope), Bits(fit_.slope));
}

TEST_F(Newton, TheSeriesUsesTheFitsBetaAndSlope) {
  for (Kernel kernel : KernelsToTest()) {
    if (!KernelSupported(kernel)) continue;
    SCOPED_TRACE(KernelName(kernel));
    const KFit base = CalculateKFit(dist_, fit_, kernel).value();
    // The weights of the negative sums step by the fit's beta: e^lambda in its place moves Sum.
    LambdaFit betaAtFinal = fit_;
    betaAtFinal.beta = std::exp(fit_.lambda);
    EXPECT_NE(Bits(CalculateKFit(dist_, betaAtFinal, kernel).value().Sum), Bits(base.Sum));
    // The closing formula divides by the fit's slope, and the series does not read it: twice the
    // slope halves K exactly.
    LambdaFit twiceTheSlope = fit_;
    twiceTheSlope.slope = 2 * fit_.slope;
    const KFit halved = CalculateKFit(dist_, twiceTheSlope, kernel).value();
    EXPECT_EQ(Bits(halved.Sum), Bits(base.Sum));
    EXPECT_EQ(Bits(halved.K), Bits(base.K / 2));
  }
}

// The series ends after the first term that is not greater than 1e-4, and that term counts. A hand-
// made fit makes the first term exactly 1e-4: with a huge lambda every weight of a negative sum is
// zero, and the term is p(0) + p(1) = 0 + 1/10000, which rounds to the same double as 1e-4.
TEST(Series, ATermEqualToTheToleranceEndsTheSeriesAndCounts) {
  const double pr[] = {9999, 0, 1};
  const ScoreDistribution dist = NormalizeScores(-1, 1, pr);
  ASSERT_EQ(dist.p[2], kTermTolerance);
  LambdaFit fit;
  fit.lambda = 1e6;  // exp(-2e6) is 0
  fit.beta = 1;
  fit.slope = 1;
  for (Kernel kernel : KernelsToTest()) {
    if (!KernelSupported(kernel)) continue;
    const KFit k = CalculateKFit(dist, fit, kernel).value();
    EXPECT_EQ(k.terms, 1) << KernelName(kernel);
    EXPECT_EQ(k.Sum, kTermTolerance) << KernelName(kernel);
  }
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

TEST(Stats, NonNegativeMeanEndsNearLambdaZeroByItself) {
  // Outside the domain lambda = 0 is a root; the descent ends near it through the signed test,
  // long before the cap on the passes.
  for (const auto& pr : {std::vector<double>{0.25, 0.5, 0.25}, std::vector<double>{0.2, 0, 0.8},
                         std::vector<double>{0.5, 0, 0.5}, std::vector<double>{1, 2, 3, 4, 5}}) {
    const Result r = Compute(-static_cast<int32_t>(pr.size() / 2), pr);
    EXPECT_LT(std::fabs(r.fit.lambda), 1e-5) << r.fit.lambda;
    EXPECT_LT(r.fit.passes, 100);
  }
}

TEST(Stats, NearZeroMeansConvergeFarBelowTheNewtonCap) {
  // Means of -1e-3 .. -1e-9 on the +-1 scheme: the slowest in-domain case, a near-double root.
  for (double eps : {1e-3, 1e-5, 1e-7, 1e-9}) {
    const ScoreDistribution dist =
        NormalizeScores(-1, 1, std::vector<double>{0.5 + eps, 0, 0.5 - eps}.data());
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
    // clang-format off
  } cases[] = {
      {-4, {1, 0, 0, 0, 1, 0, 1, 0, 0}, 2},  // -4, 0, 2: gcd(4, 0) = 4, gcd(4, 2) = 2
      {-4, {0, 0, 1, 0, 5, 0, 0, 0, 1}, 2},  // lowest score -2, then 0 and 4
      {-6, {1, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 3},
      {-3, {1, 0, 0, 1, 0, 0, 1}, 3},
      {-2, {1, 0, 3, 0, 0}, 2},              // a nonzero p(0) leaves d alone
      {-3, {1, 0, 1, 0, 0, 0, 1}, 1},
  };
  // clang-format on
  for (const Case& c : cases) {
    const int32_t high = c.low + static_cast<int32_t>(c.pr.size()) - 1;
    EXPECT_EQ(ScoreSpan(NormalizeScores(c.low, high, c.pr.data())), c.span);
  }
}

TEST(Gcd, OnlyTheSecondArgumentIsMadeNonNegative) {
  struct Case {
    int a, b, g;
    // clang-format off
  } cases[] = {
      {12, 18, 6}, {18, 12, 6}, {7, 0, 7}, {0, 5, 5}, {0, 0, 0}, {6, -4, 2},
      {-6, 4, -2}, {-5, 0, -5}, {-4, 6, 2}, {1, 1, 1}, {2, 2, 2}, {17, 5, 1},
      // The most negative int neither traps nor overflows.
      {INT32_MIN, 0, INT32_MIN}, {INT32_MIN, -1, 1}, {-1, INT32_MIN, -1},
      {INT32_MIN, INT32_MIN, INT32_MIN}, {INT32_MIN, 6, -2},
      {0, INT32_MIN, INT32_MIN},  // +2^31 does not fit and comes back modulo 2^32
  };
  // clang-format on
  for (const Case& c : cases) EXPECT_EQ(gcd(c.a, c.b), c.g) << c.a << ", " << c.b;
}

TEST(Checks, RangeAndProbabilities) {
  struct RangeCase {
    int32_t low, high;
    Problem problem;
    // clang-format off
  } ranges[] = {
      {-1, 1, Problem::None},
      {0, 0, Problem::None},
      {1, 3, Problem::ExcludesZero},
      {-3, -1, Problem::ExcludesZero},
      {3, -3, Problem::ExcludesZero},
      {INT32_MIN, INT32_MAX, Problem::TooWide},
      {-4294967, 0, Problem::None},
      {-4294968, 0, Problem::TooWide},
      {0, 4294968, Problem::TooWide},
  };
  // clang-format on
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
