// The plan of the blocked series at each of its thresholds, for every kernel of the table on any
// CPU (PlanForKernel does not ask the CPU). The kernel tests run each plan's path against the plain
// series; these pin where one path ends and the next begins.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "stats.h"
#include "stats/series/kernels.h"
#include "stats/series/plan.h"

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

// The plan of a kernel that does not interleave (the portable one) and of one that does, where
// it differs, after the kernel's name (DescribePlan names none for the plain series); "{small}"
// stands where a kernel whose row allows the small-entry products adds ", small-entry products".
struct Case {
  const char* name;
  Scheme scheme;
  const char* narrow;
  const char* wide = nullptr;  // nullptr: the same as narrow
};

std::vector<Case> Cases() {
  Scheme smallest = {-2, {0.5, 0.25, 0x1p-122, 0.25}};
  Scheme belowSmallest = {-2, {0.5, 0.25, 0x1p-123, 0.25}};
  return {
      // Up to range 1024 the pairs have their two tables; wider, a kernel that does not interleave
      // keeps to one table.
      {"range_1024", Runs(-1020, 3, 1), "in pairs, by nonzeros{small}"},
      {"range_1025", Runs(-1021, 3, 1), "one table, by nonzeros{small}",
       "interleaved, by runs{small}"},
      // Below 48 nonzero probabilities the kernels that interleave sum in pairs, from 48 on they do
      // (the lowest score counts: 46 + 1 and 47 + 1).
      {"47_nonzeros", Runs(-60, 46, 100), "in pairs, by runs{small}"},
      {"48_nonzeros", Runs(-60, 47, 100), "in pairs, by runs{small}",
       "interleaved, by runs{small}"},
      // Runs of more than 100 share loads.
      {"run_of_100", Runs(-150, 100, 100), "in pairs, by runs{small}",
       "interleaved, by runs{small}"},
      {"run_of_101", Runs(-150, 101, 101), "in pairs, by runs{small}",
       "interleaved, by runs, skewed runs{small}"},
      // Fewer than two nonzero probabilities a run walk them one by one, two or more keep the
      // runs: 7 in 4 runs (the lowest alone and three of two), 10 in 4 (three of three).
      {"7_in_4_runs", Runs(-20, 6, 2), "in pairs, by nonzeros{small}"},
      {"10_in_4_runs", Runs(-20, 9, 3), "in pairs, by runs{small}"},
      // A probability below 2^-122 takes exact terms, and the small-entry products then take
      // the others (all at least 2^-122), as they do a scheme with none below, on every kernel.
      // Exact terms form runs of their own: 4 nonzero probabilities in 3 runs are walked one by
      // one.
      {"least_2^-122", smallest, "in pairs, by runs{small}"},
      {"least_2^-123", belowSmallest, "in pairs, by nonzeros{small}, exact terms"},
      {"subnormal_probability",
       {-1, {0.5, 1e-310, 0.5}},
       "in pairs, by nonzeros{small}, exact terms"},
      // What the blocked kernels do not cover takes the plain series, on every kernel.
      {"all_zero", {-1, {0, 0, 0}}, "plain: a probability that is negative, NaN or infinite"},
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
    for (const KernelRow& row : kKernelRows) {
      SCOPED_TRACE(row.name);
      std::string want = row.interleaves && c.wide != nullptr ? c.wide : c.narrow;
      const std::size_t small = want.find("{small}");
      if (small != std::string::npos) {
        want.replace(small, 7, row.smallProducts ? ", small-entry products" : "");
      }
      if (!want.starts_with("plain: ")) want = std::string(row.name) + ": " + want;
      EXPECT_EQ(DescribePlan(PlanForKernel(dist, fit, row.id)).text, want);
    }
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
