// The thresholds that choose a path through the blocked series, each beside the reason for it and
// the figure measured here where there is one (the figures of other machines are in
// bench/results/). PlanSeries (plan.cpp) applies them, with what each kernel's row of
// stats/kernel_table.h allows it, and the kernels only follow its plan. Internal to stats/.
#pragma once

#include "stats.h"

namespace vardelune {

// Pairs (SeriesDriver::Pairs). Where the convolution is short (few nonzero probabilities) the term
// chains set the pace, and summing two passes' chains side by side beats carrying one through the
// next pass's convolution; where it is long (range 60 and above) the interleaved chain is as fast
// or faster. At range 15 the two are within noise (+2 % / -4 % on an AMD EPYC, Zen 2). Switching
// the pairs off cost +50 % at range 2 and +39 % on the 80 %-zero scheme (AMD EPYC with AVX-512).
// The pairs need a second table, so wide schemes keep to one.
inline constexpr int32_t kPairsUpToRange = 1024;
inline constexpr int32_t kPairsBelowNonzeros = 48;

// The walk (SeriesWalk::Nonzeros). Where the nonzero probabilities lie scattered, in runs of
// fewer than two on average, a block walks them one by one: by runs it would spend more on
// starting each run than on its terms (+10 % without it on a scheme with 80 % zeros, AMD EPYC with
// AVX-512). Dense schemes keep the runs, whose loop suits them better (BLOSUM62 walked one by one
// takes longer). Only the pairs and the one-table driver walk by nonzeros: the interleaved driver
// has the schemes with many nonzero probabilities.

// Skewed runs (SkewedRun): runs of more than this many nonzero probabilities share each vector
// load among four accumulators. Below it the ramps are most of the run and the plain loop is as
// fast (at ranges 30 and 60); above it they gave 25 % at range 120 on an AMD EPYC with AVX-512.
// Only the interleaved driver has runs that long (the pairs allow fewer nonzero probabilities).
inline constexpr int64_t kSkewAbove = 100;
inline constexpr int kSkewGroup = 4;  // accumulators per shared load
static_assert(kSkewAbove >= kPairsBelowNonzeros);

// Small-entry products (SmallProduct, body/small_product.h): the exact product of a tiny entry and
// a probability, for every nonzero probability at least this and at most 1, on the kernels whose
// row allows them (they need FMA for the product's error: avx2fma, avx512). 3.5-7.7 % of the time
// on an AMD EPYC with AVX-512, against the general exact product. The bound comes from its proof
// (body/small_product.h).
inline constexpr double kSmallFrom = 0x1p-122;

// Exact terms: a nonzero probability below this (a subnormal one, or a tiny normal one) takes the
// exact product in every term of every block, and the tiny bound T is set by the other
// probabilities alone. A subnormal probability times any entry is a subnormal product (or zero),
// so no bound on the entries could keep its terms on the plain multiply; and a tiny normal one
// would make T so large that nearly every block reads a "tiny" entry (a probability of 1e-300 at
// range 100: 1.59 s against 0.11 s with a zero there, AMD EPYC family 25 model 17 with AVX-512,
// all on exact blocks). The bound is kSmallFrom so that the probabilities left for the plain
// terms are those the small-entry products take.
inline constexpr double kExactTermsBelow = kSmallFrom;

// The nonzero probabilities of a scheme, the runs of consecutive ones they form (exact terms in
// runs of their own), the longest run.
struct NonzeroRuns {
  int32_t nonzeros = 0;
  int32_t runs = 0;
  int32_t longest = 0;
};

NonzeroRuns CountNonzeroRuns(const ScoreDistribution& dist) noexcept;

// The plan for a kernel that this CPU runs (PlanSeries resolves the one asked for first); a pure
// function of its arguments, so that the tests can ask it for every kernel on any CPU.
SeriesPlan PlanForKernel(const ScoreDistribution& dist, const LambdaFit& fit,
                         Kernel kernel) noexcept;

}  // namespace vardelune
