#include "series_plan.h"

#include <cfloat>
#include <cmath>
#include <cstdio>

#include "cpu.h"

namespace vardelune {
namespace {

// The blocked kernels skip and pad with zero terms, which is exact only when every probability is
// finite and not negative (then so is every table entry); a -0 probability, which NormalizeScores
// keeps, is fine: x + (-0) == x for every x. They keep every multiply away from subnormal numbers
// by bounds that need lambda zero or normal and beta finite and at least 1/2 (subnormal and tiny
// probabilities take exact terms). Anything else, such as the NaNs that an all-zero input
// normalises to or the infinite lambda of an underflowing start weight, takes the plain path.
PlainBecause Uncovered(const ScoreDistribution& dist, const LambdaFit& fit) {
  for (int32_t i = 0; i <= dist.range; ++i) {
    if (!IsProbability(dist.p[i])) return PlainBecause::NotAProbability;
  }
  const double lambda = std::fabs(fit.lambda);
  if (!(lambda == 0 || (lambda >= DBL_MIN && lambda <= DBL_MAX))) return PlainBecause::Lambda;
  if (!(fit.beta >= 0.5 && fit.beta <= DBL_MAX)) return PlainBecause::Beta;
  return PlainBecause::NotPlain;
}

double LargestProbability(const ScoreDistribution& dist) {
  double pmax = 0;
  for (int32_t i = 0; i <= dist.range; ++i) pmax = pmax < dist.p[i] ? dist.p[i] : pmax;
  return pmax;
}

bool HasExactTerms(const ScoreDistribution& dist) {
  for (int32_t i = 0; i <= dist.range; ++i) {
    if (dist.p[i] != 0 && dist.p[i] < kExactTermsBelow) return true;
  }
  return false;
}

}  // namespace

NonzeroRuns CountNonzeroRuns(const ScoreDistribution& dist) noexcept {
  NonzeroRuns n;
  int32_t run = 0;
  bool exact = false;
  for (int32_t i = 0; i <= dist.range; ++i) {
    if (dist.p[i] == 0) {
      run = 0;
      continue;
    }
    ++n.nonzeros;
    // The kernels split runs where exact terms begin or end (MakeWorkspace).
    const bool exactHere = dist.p[i] < kExactTermsBelow;
    if (exactHere != exact) run = 0;
    exact = exactHere;
    if (run++ == 0) ++n.runs;
    if (n.longest < run) n.longest = run;
  }
  return n;
}

SeriesPlan PlanSeries(const ScoreDistribution& dist, const LambdaFit& fit, Kernel asked) noexcept {
  return PlanForKernel(dist, fit, RunnableKernel(asked));
}

SeriesPlan PlanForKernel(const ScoreDistribution& dist, const LambdaFit& fit,
                         Kernel kernel) noexcept {
  SeriesPlan plan;
  plan.kernel = kernel;
  if (plan.kernel == Kernel::Plain) return plan;
  plan.plainBecause = Uncovered(dist, fit);
  if (plan.plainBecause != PlainBecause::NotPlain) {
    plan.kernel = Kernel::Plain;
    return plan;
  }

  const NonzeroRuns n = CountNonzeroRuns(dist);
  // The interleaved chain needs the registers to carry it beside the accumulators: AVX2's sixteen
  // 256-bit ones, AVX-512's thirty-two. SSE2's sixteen 128-bit ones would be crowded out.
  const bool interleaves = plan.kernel == Kernel::Avx2 || plan.kernel == Kernel::Avx512;
  const bool pairs =
      dist.range <= kPairsUpToRange && (!interleaves || n.nonzeros < kPairsBelowNonzeros);
  plan.driver = pairs         ? SeriesDriver::Pairs
                : interleaves ? SeriesDriver::Interleaved
                              : SeriesDriver::OneTable;
  const bool scattered = n.nonzeros < 2 * n.runs;
  plan.walk = scattered && plan.driver != SeriesDriver::Interleaved ? SeriesWalk::Nonzeros
                                                                    : SeriesWalk::Runs;
  plan.skewedRuns = plan.driver == SeriesDriver::Interleaved && n.longest > kSkewAbove;
  plan.exactTerms = HasExactTerms(dist);
  // The probabilities below kSmallFrom take exact terms, so those left for the small-entry
  // products are all at least kSmallFrom.
  static_assert(kExactTermsBelow >= kSmallFrom);
  plan.smallProducts = LargestProbability(dist) <= 1;
  return plan;
}

PlanWords DescribePlan(const SeriesPlan& plan) noexcept {
  PlanWords w;
  const char* why = "";
  switch (plan.plainBecause) {
    case PlainBecause::NotPlain: break;
    case PlainBecause::Asked: why = "asked for"; break;
    case PlainBecause::NotAProbability:
      why = "a probability that is negative, NaN or infinite";
      break;
    case PlainBecause::Lambda: why = "lambda neither zero nor normal"; break;
    case PlainBecause::Beta: why = "beta below 1/2 or infinite"; break;
  }
  if (plan.driver == SeriesDriver::Plain) {
    std::snprintf(w.text, sizeof w.text, "plain: %s", why);
    return w;
  }
  const char* driver = plan.driver == SeriesDriver::Pairs         ? "in pairs"
                       : plan.driver == SeriesDriver::Interleaved ? "interleaved"
                                                                  : "one table";
  std::snprintf(w.text, sizeof w.text, "%s: %s, %s%s%s%s", KernelName(plan.kernel), driver,
                plan.walk == SeriesWalk::Nonzeros ? "by nonzeros" : "by runs",
                plan.skewedRuns ? ", skewed runs" : "",
                plan.smallProducts ? ", small-entry products" : "",
                plan.exactTerms ? ", exact terms" : "");
  return w;
}

}  // namespace vardelune
