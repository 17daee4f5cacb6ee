// The plan of the blocked series at each of its thresholds, for every kernel on any CPU
// (PlanForKernel does not ask the CPU). The kernel tests run each plan's path against the plain
// series; these pin where one path ends and the next begins.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "series_plan.h"
#include "stats.h"

namespace vardelune {
namespace {

struct Scheme {
  int32_t low;
  std::vector<double> pr;
};

// The lowest score alone (a run of its own) with most of the weight, then `nonzeros` scores from
// -1 up in runs of `run` separated by one zero, the last of them the highest score.
Scheme Runs(int32_t low, int32_t nonzeros, int32_t run) {
  const int32_t gaps = (nonzeros - 1) / run;
  const int32_t width = nonzeros + gaps;  // from -1 up
  Scheme s{low, std::vector<double>(static_cast<std::size_t>(width - 1 - low) + 1, 0.0)};
  s.pr[0] = 1;
  for (int32_t n = 0, i = -1 - low; n < nonzeros; ++i) {
    if ((i - (-1 - low)) % (run + 1) == run) continue;  // a zero between runs
    s.pr[static_cast<std::size_t>(i)] = 0.5 / nonzeros;
    ++n;
  }
  return s;
}

struct Case {
  const char* name;
  Scheme scheme;
  const char* portable;
  const char* avx2;
  const char* avx512;
};

std::vector<Case> Cases() {
  Scheme smallest = {-2, {0.5, 0.25, 0x1p-122, 0.25}};
  Scheme belowSmallest = {-2, {0.5, 0.25, 0x1p-123, 0.25}};
  return {
      // Up to range 1024 the pairs have their two tables; wider, SSE2 keeps to one table.
      {"range_1024", Runs(-1020, 3, 1), "portable: in pairs, by nonzeros, small-entry products",
       "avx2: in pairs, by nonzeros, small-entry products",
       "avx512: in pairs, by nonzeros, small-entry products"},
      {"range_1025", Runs(-1021, 3, 1), "portable: one table, by nonzeros, small-entry products",
       "avx2: interleaved, by runs, small-entry products",
       "avx512: interleaved, by runs, small-entry products"},
      // Below 48 nonzero probabilities AVX2 and AVX-512 sum in pairs, from 48 on they interleave
      // (the lowest score counts: 46 + 1 and 47 + 1).
      {"47_nonzeros", Runs(-60, 46, 100), "portable: in pairs, by runs, small-entry products",
       "avx2: in pairs, by runs, small-entry products",
       "avx512: in pairs, by runs, small-entry products"},
      {"48_nonzeros", Runs(-60, 47, 100), "portable: in pairs, by runs, small-entry products",
       "avx2: interleaved, by runs, small-entry products",
       "avx512: interleaved, by runs, small-entry products"},
      // Runs of more than 100 share loads.
      {"run_of_100", Runs(-150, 100, 100), "portable: in pairs, by runs, small-entry products",
       "avx2: interleaved, by runs, small-entry products",
       "avx512: interleaved, by runs, small-entry products"},
      {"run_of_101", Runs(-150, 101, 101), "portable: in pairs, by runs, small-entry products",
       "avx2: interleaved, by runs, skewed runs, small-entry products",
       "avx512: interleaved, by runs, skewed runs, small-entry products"},
      // Fewer than two nonzero probabilities a run walk them one by one, two or more keep the
      // runs: 7 in 4 runs (the lowest alone and three of two), 10 in 4 (three of three).
      {"7_in_4_runs", Runs(-20, 6, 2), "portable: in pairs, by nonzeros, small-entry products",
       "avx2: in pairs, by nonzeros, small-entry products",
       "avx512: in pairs, by nonzeros, small-entry products"},
      {"10_in_4_runs", Runs(-20, 9, 3), "portable: in pairs, by runs, small-entry products",
       "avx2: in pairs, by runs, small-entry products",
       "avx512: in pairs, by runs, small-entry products"},
      // A probability below 2^-122 takes exact terms, and the small-entry products then take
      // the others (all at least 2^-122), as they do a scheme with none below, on every kernel.
      // Exact terms form
      // runs of their own: 4 nonzero probabilities in 3 runs are walked one by one.
      {"least_2^-122", smallest, "portable: in pairs, by runs, small-entry products",
       "avx2: in pairs, by runs, small-entry products",
       "avx512: in pairs, by runs, small-entry products"},
      {"least_2^-123", belowSmallest,
       "portable: in pairs, by nonzeros, small-entry products, exact terms",
       "avx2: in pairs, by nonzeros, small-entry products, exact terms",
       "avx512: in pairs, by nonzeros, small-entry products, exact terms"},
      {"subnormal_probability",
       {-1, {0.5, 1e-310, 0.5}},
       "portable: in pairs, by nonzeros, small-entry products, exact terms",
       "avx2: in pairs, by nonzeros, small-entry products, exact terms",
       "avx512: in pairs, by nonzeros, small-entry products, exact terms"},
      // What the blocked kernels do not cover takes the plain series, on every kernel.
      {"all_zero",
       {-1, {0, 0, 0}},
       "plain: a probability that is negative, NaN or infinite",
       "plain: a probability that is negative, NaN or infinite",
       "plain: a probability that is negative, NaN or infinite"},
  };
}

TEST(SeriesPlan, EachThresholdSplitsThePaths) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const Scheme& s = c.scheme;
    const int32_t high = s.low + static_cast<int32_t>(s.pr.size()) - 1;
    const ScoreDistribution dist = NormalizeScores(s.low, high, s.pr.data());
    // The plan reads of the fit only whether lambda and beta are in range.
    LambdaFit fit;
    fit.lambda = 0.5;
    fit.beta = std::exp(0.5);
    fit.slope = 1;
    EXPECT_STREQ(DescribePlan(PlanForKernel(dist, fit, Kernel::Portable)).text, c.portable);
    EXPECT_STREQ(DescribePlan(PlanForKernel(dist, fit, Kernel::Avx2)).text, c.avx2);
    EXPECT_STREQ(DescribePlan(PlanForKernel(dist, fit, Kernel::Avx512)).text, c.avx512);
  }
}

TEST(SeriesPlan, ThePlainSeriesSaysWhy) {
  const double pr[] = {0.75, 0, 0.25};
  const ScoreDistribution dist = NormalizeScores(-1, 1, pr);
  const LambdaFit fit = CalculateLambda(dist);
  EXPECT_STREQ(DescribePlan(PlanSeries(dist, fit, Kernel::Plain)).text, "plain: asked for");
  LambdaFit lambda = fit;
  lambda.lambda = 1e-310;
  EXPECT_STREQ(DescribePlan(PlanSeries(dist, lambda, Kernel::Best)).text,
               "plain: lambda neither zero nor normal");
  LambdaFit beta = fit;
  beta.beta = 0.25;
  EXPECT_STREQ(DescribePlan(PlanSeries(dist, beta, Kernel::Best)).text,
               "plain: beta below 1/2 or infinite");
  // KFit reports the plan that ran.
  const KFit k = CalculateKFit(dist, fit, Kernel::Best).value();
  EXPECT_EQ(k.plan.kernel, k.kernel);
  EXPECT_STREQ(DescribePlan(k.plan).text, DescribePlan(PlanSeries(dist, fit, Kernel::Best)).text);
}

}  // namespace
}  // namespace vardelune
