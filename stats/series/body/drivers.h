// The drivers of the blocked series: the loop over the passes for each driver a plan can name
// (pairs, interleaved, one table), and the one switch from a plan to them. Part of the kernel
// body (kernel.h).
#pragma once

#include <cstdint>
#include <cstring>

#include "stats/series/body/convolution.h"
#include "stats/series/body/terms.h"
#include "stats/series/body/workspace.h"
#include "stats/series/plan.h"

namespace vardelune::VARDELUNE_SERIES_NAMESPACE {
namespace {

// The series with the driver D (PlanSeries chooses it): Interleaved sums each pass's terms while
// the next pass is computed, Pairs sums two passes' chains side by side (AdvanceBoth), each from
// its own table, and OneTable one pass after another. Only the interleaved driver has runs long
// enough for SkewedRun.
template <typename V, SeriesDriver D, SeriesWalk W>
inline bool BlockedSeries(const SeriesPlan& plan, const ScoreDistribution& dist,
                          const LambdaFit& fit, const PassObserver* observer, SeriesResult* out) {
  constexpr int64_t B = kBlock<V>;
  constexpr bool Interleave = D == SeriesDriver::Interleaved;
  Workspace w;
  // A table's room: every pass, up to the end of its top block. Summing in pairs, a second table
  // follows: its zero margin, then the same room.
  const int64_t single = int64_t{kMaxTerms} * dist.range + B;
  const int64_t extra = D == SeriesDriver::Pairs ? B + single : 0;
  const double exactBelow = plan.exactTerms ? kExactTermsBelow : 0;
  if (!MakeWorkspace(dist, B, static_cast<std::size_t>(extra), exactBelow, &w)) return false;
  w.skewedRuns = plan.skewedRuns;
  w.smallProducts = plan.smallProducts;
  // An entry may be made of exact terms alone, as small as their probabilities make it, so no
  // bound from the plain terms' probabilities holds for every entry: every block's least entry is
  // then searched (ConvolvePass).
  if (plan.exactTerms) w.entriesFrom = 0;
  const double* const p = dist.p.get();
  if (extra != 0) {
    w.other = w.P + single + B;
    std::memset(w.other - B, 0, static_cast<std::size_t>(B) * sizeof(double));
    w.otherZeroedTo = 0;
  }
  ZeroTableTo(w, B);
  w.P[0] = 1;
  w.supportFirst = 0;
  w.supportLast = 0;
  w.tinyFrom[0][0] = 0;  // "pass 0", the table {1}, has no tiny entry
  w.tinyFrom[0][1] = 0;
  TermChain idle;  // a pass with no term to carry
  StartWeight(w, dist.low, fit);
  ConvolvePass<V, D, W>(w, p, 1, dist.range, idle, observer);

  // The loop of the plain series: pass j while j <= 500 and the last term exceeds 1e-4. When
  // interleaving, the pass after j runs while term j is summed, and in pairs before it; if that
  // term ends the series, the pass is simply not used.
  double Sum = 0;
  int32_t lo = dist.low;
  int32_t hi = dist.high;
  int32_t j = 1;
  for (;;) {
    // Without interleaving, two passes' chains are summed side by side, each from its own table:
    // pass j + 1 is computed first, into the other table, then both chains run, and their terms
    // are taken in order (if term j ends the series, pass j + 1 is not used).
    if (D == SeriesDriver::Pairs && j < kMaxTerms) {
      TermChain a = StartTerm<B>(w, j, dist.range, lo, hi, fit, 0);
      StartWeight(w, lo + dist.low, fit);
      ConvolvePass<V, D, W>(w, p, j + 1, dist.range, idle, observer, true);
      TermChain b = StartTerm<B>(w, j + 1, dist.range, lo + dist.low, hi + dist.high, fit, 0);
      AdvanceBoth(a, b);
      const double sumA = a.sum / static_cast<double>(j);
      Sum = Sum + sumA;
      if (!(sumA > kTermTolerance)) break;
      j = j + 1;
      lo = lo + dist.low;
      hi = hi + dist.high;
      const double sumB = b.sum / static_cast<double>(j);
      Sum = Sum + sumB;
      if (!(sumB > kTermTolerance) || j == kMaxTerms) break;
      StartWeight(w, lo + dist.low, fit);
      ConvolvePass<V, D, W>(w, p, j + 1, dist.range, idle, observer, true);
      j = j + 1;
      lo = lo + dist.low;
      hi = hi + dist.high;
      continue;
    }
    TermChain t = StartTerm<B>(w, j, dist.range, lo, hi, fit, Interleave ? single : 0);
    if (j < kMaxTerms) StartWeight(w, lo + dist.low, fit);
    if (Interleave && j < kMaxTerms) {
      ConvolvePass<V, D, W>(w, p, j + 1, dist.range, t, observer);
    }
    Advance(t, t.end);
    const double sum = t.sum / static_cast<double>(j);
    Sum = Sum + sum;
    if (!(sum > kTermTolerance) || j == kMaxTerms) break;
    if (!Interleave) {
      ConvolvePass<V, D, W>(w, p, j + 1, dist.range, idle, observer);
    }
    j = j + 1;
    lo = lo + dist.low;
    hi = hi + dist.high;
  }
  FreeDoubles(w.block);

  out->Sum = Sum;
  out->terms = j;
  out->kernel = plan.kernel;
  return true;
}

// The one switch from a plan to the code that runs it: the kernel files call this, and each
// instruction set gets only the drivers its plans can name (PlanSeries gives the interleaved
// driver to the kernels whose row allows it, the one-table driver to the others).
template <typename V>
bool RunPlan(const SeriesPlan& plan, const ScoreDistribution& dist, const LambdaFit& fit,
             const PassObserver* observer, SeriesResult* out) {
  constexpr bool kInterleaves = kRow.interleaves;
  const bool byNonzeros = plan.walk == SeriesWalk::Nonzeros;
  switch (plan.driver) {
    case SeriesDriver::Pairs:
      if (byNonzeros) {
        return BlockedSeries<V, SeriesDriver::Pairs, SeriesWalk::Nonzeros>(plan, dist, fit,
                                                                           observer, out);
      }
      return BlockedSeries<V, SeriesDriver::Pairs, SeriesWalk::Runs>(plan, dist, fit, observer,
                                                                     out);
    case SeriesDriver::Interleaved:
      if constexpr (kInterleaves) {
        return BlockedSeries<V, SeriesDriver::Interleaved, SeriesWalk::Runs>(plan, dist, fit,
                                                                             observer, out);
      }
      break;
    case SeriesDriver::OneTable:
      if constexpr (!kInterleaves) {
        if (byNonzeros) {
          return BlockedSeries<V, SeriesDriver::OneTable, SeriesWalk::Nonzeros>(plan, dist, fit,
                                                                                observer, out);
        }
        return BlockedSeries<V, SeriesDriver::OneTable, SeriesWalk::Runs>(plan, dist, fit, observer,
                                                                          out);
      }
      break;
    case SeriesDriver::Plain: break;
  }
  // PlanSeries names no other driver for a blocked kernel (the plan tests assert every one).
  __builtin_trap();
}

}  // namespace
}  // namespace vardelune::VARDELUNE_SERIES_NAMESPACE
