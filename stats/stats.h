// The numeric core: the Karlin–Altschul statistics lambda and K of an integer scoring scheme.
//
// Every function here is a pure function of its arguments: no global mutable state, no threads,
// no exceptions. The arithmetic is IEEE double in exactly the order the comments give; the build
// forbids contraction to fused multiply-add, and exp/log come from libm.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>

#include "kernel_table.h"

namespace vardelune {

inline constexpr int32_t kMaxTerms = 500;         // cap on the terms of the K series
inline constexpr double kLambdaTolerance = 1e-6;  // relative Newton step that ends the lambda loop
inline constexpr double kTermTolerance = 1e-4;    // series term that ends the K loop

// Cap on the Newton passes of CalculateLambda, as a bound on the cost of a call. The loop ends by
// itself (CalculateLambda.cpp gives the argument): inside the domain within about 1600 passes,
// outside it within a few hundred in every scheme tried, but the bound proved for every input is
// some 7.5e8 passes.
inline constexpr int32_t kMaxNewtonPasses = 100000;

// Zero-filled heap doubles, or nullptr when the memory cannot be had; the second leaves them as
// they come, for a caller that writes every double before it reads it. These are the library's
// only way to the heap; a test build links its own definitions to make allocations fail (and to
// fill the second kind with NaNs, so that a read before a write shows).
double* AllocateDoubles(std::size_t count) noexcept;
double* AllocateUninitializedDoubles(std::size_t count) noexcept;
void FreeDoubles(double* block) noexcept;

struct DoublesDeleter {
  void operator()(double* block) const noexcept { FreeDoubles(block); }
};
using Doubles = std::unique_ptr<double[], DoublesDeleter>;

// Score s is held at index s - low; indices run from 0 to range = high - low.
struct ScoreDistribution {
  int32_t low = 0;
  int32_t high = 0;
  int32_t range = 0;
  Doubles p;  // range + 1 probabilities summing to 1; null when its allocation failed
};

struct LambdaFit {
  double lambda = 0;   // the converged lambda
  double beta = 0;     // exp of the lambda that the last Newton pass started from
  double slope = 0;    // sum of s * p(s) * exp(lambda * s) as the last pass computed it
  int32_t passes = 0;  // Newton passes run
};

// How the convolution of the K series is computed. Every kernel gives the bits of Plain. The
// blocked kernels are the rows of stats/kernel_table.h, in its order, those of every platform (a
// kernel of another platform is one that this CPU does not run).
#define VARDELUNE_KERNEL_ENUMERATOR(Id, ...) Id,
// clang-format off
enum class Kernel : int32_t {
  Plain,  // the series written out line by line: the reference for all others
  VARDELUNE_KERNELS_OF_EVERY_PLATFORM(VARDELUNE_KERNEL_ENUMERATOR)
  Best,  // the kernel preferred among those this CPU runs (BestKernel, stats/series/kernels.h)
};
// clang-format on
#undef VARDELUNE_KERNEL_ENUMERATOR

// Every blocked kernel of this platform, narrowest first: the platform's rows of the kernel table
// (kernel_table.h, the one list), which the tests, the benchmarks and the fuzzer run through (with
// Plain and Best around it, as each needs).
#define VARDELUNE_KERNEL_ID(Id, ...) Kernel::Id,
inline constexpr Kernel kBlockedKernels[] = {VARDELUNE_KERNELS(VARDELUNE_KERNEL_ID)};
#undef VARDELUNE_KERNEL_ID

// Why the plain series runs instead of a blocked kernel.
enum class PlainBecause : int32_t {
  NotPlain,         // a blocked kernel runs
  Asked,            // Kernel::Plain was asked for
  NotAProbability,  // a probability that is negative, NaN or infinite (skipping zero terms
                    // and padding with them is exact only for finite non-negative values)
  Lambda,           // lambda neither zero nor a finite normal number
  Beta,             // beta below 1/2 or infinite
};

// How a pass's chain of weighted terms is summed (stats/series/plan.h says when each pays).
enum class SeriesDriver : int32_t {
  Plain,        // the plain series
  Pairs,        // two passes' chains side by side, the passes alternating between two tables
  Interleaved,  // each chain inside the next pass's convolution, from a snapshot
  OneTable,     // one pass at a time, in one table
};

// How a block of the convolution walks the nonzero probabilities.
enum class SeriesWalk : int32_t {
  Runs,      // the runs of consecutive nonzero probabilities
  Nonzeros,  // the nonzero probabilities one by one
};

// Everything that selects a path through the series, decided in one place (PlanSeries,
// stats/series/plan.cpp) from the distribution, the fit and the kernel asked for.
struct SeriesPlan {
  Kernel kernel = Kernel::Plain;  // the kernel that runs: Best resolved, one the CPU lacks replaced
  PlainBecause plainBecause = PlainBecause::Asked;
  SeriesDriver driver = SeriesDriver::Plain;
  SeriesWalk walk = SeriesWalk::Runs;
  bool skewedRuns = false;     // runs of the convolution long enough share loads (SkewedRun)
  bool smallProducts = false;  // a tiny entry times a probability may take SmallProduct
  bool exactTerms = false;     // the terms of probabilities below 2^-122 take the exact product
};

SeriesPlan PlanSeries(const ScoreDistribution& dist, const LambdaFit& fit, Kernel asked) noexcept;

// The plan in words, such as "avx512: interleaved, by runs, skewed runs, small-entry products" or
// "plain: lambda neither zero nor normal".
struct PlanWords {
  char text[112];
};
PlanWords DescribePlan(const SeriesPlan& plan) noexcept;

struct KFit {
  double K = 0;
  double Sum = 0;                 // total of the series terms
  int32_t terms = 0;              // series passes run, 1 to kMaxTerms
  int32_t span = 0;               // d, the gcd of the scores that can occur
  Kernel kernel = Kernel::Plain;  // the kernel that actually ran the convolution
  SeriesPlan plan;                // the plan that ran
};

// p[i] = pr[i] / (pr[0] + ... + pr[range]), the sum taken left to right.
// pr must hold high - low + 1 values and high - low + 1 must fit in int32_t.
ScoreDistribution NormalizeScores(int32_t low, int32_t high, const double* pr);

// The least nonzero p[i], or 1 when none is smaller (all zero). A negative entry counts (it comes
// out least); NaNs and zeros of either sign do not.
double LeastNonzeroProbability(const ScoreDistribution& dist) noexcept;

LambdaFit CalculateLambda(const ScoreDistribution& dist);

// For tests: shown the whole table after every pass of the convolution (entries 0 .. j * range
// of pass j). A kernel that computes a pass ahead of the series' end shows that pass too.
struct PassObserver {
  void (*table)(void* context, int32_t pass, const double* P, int64_t entries) = nullptr;
  void* context = nullptr;
};

// K, or nothing when the convolution table cannot be allocated.
std::optional<double> CalculateK(const ScoreDistribution& dist, const LambdaFit& fit);
std::optional<KFit> CalculateKFit(const ScoreDistribution& dist, const LambdaFit& fit,
                                  Kernel kernel = Kernel::Best,
                                  const PassObserver* observer = nullptr);

// The gcd of the scores with nonzero probability, as the signed steps give it.
int32_t ScoreSpan(const ScoreDistribution& dist);

// Whether this CPU and OS run a kernel (Best, Plain and Portable always run), and its name;
// stats/series/kernels.cpp.
bool KernelSupported(Kernel kernel) noexcept;
const char* KernelName(Kernel kernel) noexcept;

// Argument checks, run before the computation reads anything.
enum class Problem : int32_t {
  None,
  ExcludesZero,  // low > 0 or high < 0: the scores low..high leave out 0 (high < low does too)
  TooWide,       // high - low + 1 or 500 * (high - low) + 1 beyond int32_t
  BadValue,      // a probability that is negative, NaN or infinite
  SumOverflows,  // the probabilities' sum is not finite
};

struct Check {
  Problem problem = Problem::None;
  int32_t index = 0;  // with BadValue: the index of the first bad probability
};

// Finite and not negative: what the checks accept and what the blocked kernels need. Both
// comparisons are false for NaN, so NaN fails too.
inline bool IsProbability(double v) noexcept {
  return v >= 0 && v <= std::numeric_limits<double>::max();
}

Check CheckScoreRange(int32_t low, int32_t high) noexcept;
// Assumes CheckScoreRange passed and pr holds high - low + 1 values.
Check CheckProbabilities(int32_t low, int32_t high, const double* pr) noexcept;

}  // namespace vardelune

// gcd as the span needs it: only b is made non-negative, so a negative a can give a negative
// result. Exported unmangled.
extern "C" int gcd(int a, int b);
