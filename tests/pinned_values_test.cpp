// Pinned values: lambda and K bit for bit, with the Newton passes, series terms and span, for a
// table of schemes, through the plain series and every kernel.
//
// The values come from scripts/pinned_values.py, a separate implementation of the same steps in
// Python (whose floats are IEEE doubles, and whose exp and log are libm's). The kernels are tested
// against the plain series elsewhere; this table is what tests the plain series itself, so a fault
// there, such as weights started from the wrong lambda or the last term left out of Sum, fails it.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "stats.h"

namespace vardelune {
namespace {

struct Pinned {
  const char* name;
  int32_t low;
  std::vector<double> pr;  // scores low, low + 1, ...
  double lambda;
  double K;
  int32_t passes;  // Newton passes
  int32_t terms;   // series terms
  int32_t span;
  double root;  // the exact root where it is known in closed form, else 0
};

std::vector<double> Sparse(int32_t low, int32_t high,
                           std::initializer_list<std::pair<int32_t, double>> nonzero) {
  std::vector<double> pr(static_cast<std::size_t>(high - low) + 1, 0.0);
  for (const auto& [score, v] : nonzero) pr[static_cast<std::size_t>(score - low)] = v;
  return pr;
}

// clang-format off
const Pinned kPinned[] = {
    {"pm1_3to1", -1, {0.75, 0, 0.25},
     1.0986122886681096, 0.3336369299519415, 5, 31, 1, std::log(3.0)},
    {"pm1_3to2", -1, {0.6, 0, 0.4},
     0.40546510810816322, 0.067119409438033836, 6, 147, 1, std::log(1.5)},
    {"pm2_span2", -2, {0.75, 0, 0, 0, 0.25},
     0.54930614433405456, 0.33363692996223498, 5, 31, 2, std::log(3.0) / 2},
    // Every term stays above 1e-4: the series runs to its cap.
    {"pm1_near_zero_mean", -1, {0.51, 0, 0.49},
     0.040005334613722257, 0.0063302587169063174, 9, 500, 1, std::log(0.51 / 0.49)},
    {"dna_1_3", -3, {0.75, 0, 0, 0, 0.25},
     1.3740631224599755, 0.71073325646254593, 3, 10, 1, 0},
    {"dense_m5_4", -5, {0.1, 0.2, 0.05, 0.15, 0.1, 0.12, 0.08, 0.1, 0.05, 0.05},
     0.34171625709186215, 0.18816401689438902, 6, 41, 1, 0},
    {"even_m4_6", -4, {0.4, 0, 0.2, 0, 0.25, 0, 0.1, 0, 0, 0, 0.05},
     0.32147695634961371, 0.20255068128734752, 6, 33, 2, 0},
    {"counts_m2_3", -2, {10, 3, 0, 2, 1, 1},
     0.56518941297494096, 0.24908099874278769, 6, 31, 1, 0},
    // The weight of the lowest sum underflows to zero from the third pass on.
    {"low_weight_underflows", -300, Sparse(-300, 1, {{-300, 0.3}, {0, 0.5}, {1, 0.2}}),
     0.91629073187418741, 0.30010840139289435, 5, 18, 1, 0},
    {"flat_m2_1", -2, {0.26, 0.25, 0.25, 0.24},
     0.93603843114552998, 0.26408002535253527, 5, 37, 1, 0},
    // A protein scheme: BLOSUM62 under the Robinson & Robinson frequencies, scores -4..11.
    {"blosum62_robinson", -4,
     {0.0410092152, 0.1782168888, 0.2370071336, 0.2296338796, 0.146165574, 0.0669527242,
      0.033604763, 0.0091041036, 0.0260881431, 0.0156257228, 0.011819453, 0.0037413865,
      0.0004835601, 0.0003705625, 0, 0.00017689},
     0.31760595763580296, 0.13395610842663255, 8, 46, 1, 0},
    // Span 3 found through gcd(6, 3) after gcd(6, 0), with a probability at score 0.
    {"span3_with_zero", -6, Sparse(-6, 3, {{-6, 0.4}, {-3, 0.3}, {0, 0.2}, {3, 0.1}}),
     0.67301498248707792, 0.60646672914705479, 4, 12, 3, 0},
    // A p(high) below the smallest normal double but above 1 / DBL_MAX: a long Newton descent
    // from a start near 236, and finite results.
    {"tiny_p_high", -1, {0.6, 0.3, 0.05, 0.05, 1e-308},
     0.95764427487565418, 0.21577064117779632, 476, 35, 1, 0},
    // A -0 probability stays -0 after normalising and reaches the blocked kernels; it gives the
    // bits of +0.
    {"minus_zero", -1, {0.75, -0.0, 0.25},
     1.0986122886681096, 0.3336369299519415, 5, 31, 1, std::log(3.0)},
};
// clang-format on

void PrintTo(const Pinned& row, std::ostream* os) { *os << row.name; }

// Both values in full when they differ: the hexadecimal form shows which bits moved.
testing::AssertionResult SameBits(const char* actualText, const char* expectedText, double actual,
                                  double expected) {
  if (std::bit_cast<uint64_t>(actual) == std::bit_cast<uint64_t>(expected)) {
    return testing::AssertionSuccess();
  }
  char text[160];
  std::snprintf(text, sizeof text, "%s = %.17g (%a)\n%s = %.17g (%a)", actualText, actual, actual,
                expectedText, expected, expected);
  return testing::AssertionFailure() << text;
}

class PinnedValues : public testing::TestWithParam<std::tuple<Pinned, Kernel>> {};

TEST_P(PinnedValues, LambdaKPassesTermsAndSpan) {
  const auto& [row, kernel] = GetParam();
  if (!KernelSupported(kernel)) GTEST_SKIP() << KernelName(kernel) << " not on this CPU";
  const int32_t high = row.low + static_cast<int32_t>(row.pr.size()) - 1;
  const ScoreDistribution dist = NormalizeScores(row.low, high, row.pr.data());
  const LambdaFit fit = CalculateLambda(dist);
  const KFit k = CalculateKFit(dist, fit, kernel).value();

  // A subnormal probability sends the scheme to the plain series (CalculateK.cpp), with the same
  // bits.
  bool subnormal = false;
  for (int32_t i = 0; i <= dist.range; ++i) {
    subnormal = subnormal || (dist.p[i] != 0 && std::fabs(dist.p[i]) < DBL_MIN);
  }
  if (kernel != Kernel::Best) {
    EXPECT_EQ(k.kernel, subnormal ? Kernel::Plain : kernel) << "the kernel asked for did not run";
  }
  EXPECT_PRED_FORMAT2(SameBits, fit.lambda, row.lambda);
  EXPECT_PRED_FORMAT2(SameBits, k.K, row.K);
  EXPECT_EQ(fit.passes, row.passes);
  EXPECT_EQ(k.terms, row.terms);
  EXPECT_EQ(k.span, row.span);
  if (row.root != 0) {
    EXPECT_NEAR(fit.lambda / row.root, 1.0, kLambdaTolerance);
  }
}

INSTANTIATE_TEST_SUITE_P(Stats, PinnedValues,
                         testing::Combine(testing::ValuesIn(kPinned),
                                          testing::Values(Kernel::Plain, Kernel::Portable,
                                                          Kernel::Avx2, Kernel::Best)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  KernelName(std::get<1>(info.param));
                         });

}  // namespace
}  // namespace vardelune
