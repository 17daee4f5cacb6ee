// One pass of the convolution, block by block from the top of the table down, each block one
// entry per lane in the reference order; with the plain loop, the walk over scattered
// probabilities and the skewed runs that share loads. Part of the kernel body (kernel.h).
#pragma once

#include <cmath>
#include <cstdint>
#include <utility>

#include "stats/series/body/exact_block.h"
#include "stats/series/body/terms.h"
#include "stats/series/body/vector.h"
#include "stats/series/body/workspace.h"
#include "stats/series/plan.h"

namespace vardelune::VARDELUNE_SERIES_NAMESPACE {
namespace {

// One term of a block with the plain multiply, p[i] = q times the U vectors from `at` (the entries
// base - i onwards), carrying the chain a step: the body of both plain loops in ConvolvePass.
template <typename V, int U>
__attribute__((always_inline)) inline void PlainTerm(const double* at, double q, V (&acc)[U],
                                                     TermChain& t, int64_t goal) {
  constexpr int64_t L = kLanes<V>;
  if (t.k < goal) Step(t);
  const V weight = Broadcast<V>(q);
  for (int v = 0; v < U; ++v) acc[v] = acc[v] + PlainProduct(Load<V>(at + L * v), weight);
}

// The terms i = from .. to of one block (base at `at`), all with p[i] nonzero, into acc with the
// plain multiply, carrying the chain a step per term: what the plain loop in ConvolvePass does,
// with fewer loads.
//
// The plain loop loads U vectors per term, at an offset of i entries, so 7 of every 8 loads of a
// 64-byte vector straddle two cache lines, and on an Intel core those split loads cost more than
// the arithmetic. Here the U accumulators form G groups of S, and within a group accumulator v,
// whose entries lie L v further up, runs L v terms ahead of the group's first: at step i it takes
// term i + L v, which reads the same L entries as term i of the first. One load then serves the S
// accumulators of a group, and a step loads G vectors (and S broadcast probabilities) for U
// products instead of U vectors. Each accumulator first takes its leading terms alone (the ramp
// up, L v of them), and after the shared steps its last ones (the ramp down). Every accumulator
// still adds each of its terms once, in ascending i, so its bits are the plain loop's.
template <typename V, int U>
__attribute__((always_inline)) inline void SkewedRun(const double* at, const double* p,
                                                     int64_t from, int64_t to, V (&acc)[U],
                                                     TermChain& t, int64_t goal) {
  constexpr int64_t L = kLanes<V>;
  constexpr int S = kSkewGroup;
  constexpr int64_t R = L * (S - 1);  // the longest ramp
  constexpr int G = U / S;
  static_assert(U % S == 0 && kSkewAbove >= R);
  // Ramp up: accumulator g S + v takes terms from .. from + L v - 1. Unrolled so that every
  // accumulator index is a constant and the accumulators stay in registers.
#pragma GCC unroll 16
  for (int c = 0; c < S - 1; ++c) {
    for (int64_t i = from + L * c; i < from + L * (c + 1); ++i) {
      if (t.k < goal) Step(t);
      const V weight = Broadcast<V>(p[i]);
#pragma GCC unroll 16
      for (int v = c + 1; v < S; ++v) {
        for (int g = 0; g < G; ++g) {
          acc[g * S + v] = acc[g * S + v] + PlainProduct(Load<V>(at - i + L * (g * S + v)), weight);
        }
      }
    }
  }
  // At step i, accumulator g S + v takes term i + L v, from entries at - i + L g S onwards.
  for (int64_t i = from; i <= to - R; ++i) {
    if (t.k < goal) Step(t);
    V weight[S];
    for (int v = 0; v < S; ++v) weight[v] = Broadcast<V>(p[i + L * v]);
    for (int g = 0; g < G; ++g) {
      const V shared = Load<V>(at - i + L * g * S);
      for (int v = 0; v < S; ++v) acc[g * S + v] = acc[g * S + v] + PlainProduct(shared, weight[v]);
    }
  }
  // Ramp down: accumulator g S + v ends with terms to - R + L v + 1 .. to.
#pragma GCC unroll 16
  for (int c = 0; c < S - 1; ++c) {
    for (int64_t s = L * c + 1; s <= L * (c + 1); ++s) {
      if (t.k < goal) Step(t);
#pragma GCC unroll 16
      for (int v = 0; v < S - 1 - c; ++v) {
        const int64_t i = to - R + L * v + s;
        const V weight = Broadcast<V>(p[i]);
        for (int g = 0; g < G; ++g) {
          acc[g * S + v] = acc[g * S + v] + PlainProduct(Load<V>(at - i + L * (g * S + v)), weight);
        }
      }
    }
  }
}

// One pass of the convolution: entries 0 .. j * range of the table, from the top block down,
// carrying the term chain of the previous pass along at an even pace. With intoOther the pass is
// stored into the second table, which then becomes w.P (the blocks are the same either way).
// Besides the bounds of each lane, a block's terms are cut to those that read inside the support
// of the previous pass. W: the nonzero probabilities are walked one by one or by
// runs (SeriesWalk, chosen by PlanSeries). Before it, StartWeight must have set the bounds of the
// pass's small-entry flags.
template <typename V, SeriesDriver D, SeriesWalk W>
__attribute__((always_inline)) inline void ConvolvePass(Workspace& w, const double* p, int32_t j,
                                                        int32_t range, TermChain& chain,
                                                        const PassObserver* observer,
                                                        bool intoOther = false) {
  constexpr int64_t L = kLanes<V>;
  constexpr int U = kAccumulators;
  constexpr int64_t B = kBlock<V>;
  // The chain as a local, which the compiler keeps in registers (see Advance).
  TermChain t = chain;
  double* const P = w.P;
  double* const into = intoOther ? w.other : w.P;
  const int64_t top = int64_t{j} * range;
  const int64_t previousTop = top - range;
  const int64_t topBase = (top / B) * B;
  ZeroTableTo(w, topBase + B);
  const int32_t* const tinyBefore = w.tinyFrom[(j - 1) & 1];
  const int64_t previousBlocks = previousTop / B + 1;  // tinyBefore[previousBlocks] == 0
  w.tinyBefore = tinyBefore;
  w.previousBlocks = previousBlocks;
  int32_t* const tinyNow = w.tinyFrom[j & 1];
  tinyNow[topBase / B + 1] = 0;
  const V zero = {};
  const V infinity = Broadcast<V>(HUGE_VAL);
  const double bound = w.tiny > w.smallBelow ? w.tiny : w.smallBelow;
  // A nonzero entry of this pass is a rounded sum of non-negative rounded products, so it is at
  // least its largest term, and that term, a nonzero entry of the last pass times a nonzero p[i],
  // is at least entriesFrom * pmin rounded (rounding is monotonic). While that bound is at least
  // both thresholds, no block of this pass can hold a tiny or small entry, and the blocks skip
  // the search for their least entry, which costs short passes a tenth of their time. The bound
  // only falls, and it is kept only while it is at least T, where its product with pmin is
  // normal.
  w.entriesFrom = w.entriesFrom >= w.tiny ? PlainProduct(w.entriesFrom, w.pmin) : 0;
  const bool flagged = !(w.entriesFrom >= bound);
  for (int64_t base = topBase; base >= 0; base -= B) {
    // This block's share of the chain, and at least the table entries the block overwrites.
    int64_t goal = t.k + Share(t.k, t.end, base / B + 1);
    if (base < t.split) {
      const int64_t overwritten = base + B < t.split ? base + B : t.split;
      if (goal < overwritten) goal = overwritten;
    }
    if (goal > t.end) goal = t.end;

    int64_t first = base > previousTop ? base - previousTop : 0;
    int64_t last = base + B - 1 < range ? base + B - 1 : range;
    if (base - w.supportLast > first) first = base - w.supportLast;
    if (base + B - 1 - w.supportFirst < last) last = base + B - 1 - w.supportFirst;
    V acc[U] = {};
    if (first <= last) {
      // The block reads the previous pass's entries base - last .. base + B - 1 - first; the
      // plain multiply is safe unless one of their blocks holds a tiny entry.
      const int64_t lowest = base - last;
      const int64_t fromBlock = lowest > 0 ? lowest / B : 0;
      int64_t toBlock = (base + B - 1 - first) / B + 1;
      if (toBlock > previousBlocks) toBlock = previousBlocks;
      if (__builtin_expect(tinyBefore[fromBlock] == tinyBefore[toBlock], 1)) {
        if constexpr (W == SeriesWalk::Nonzeros) {
          for (int32_t n = w.nonzeroAt[first]; n < w.nonzeros && w.nonzero[n] <= last; ++n) {
            const int64_t i = w.nonzero[n];
            if (__builtin_expect(p[i] < w.exactBelow, 0)) {
              ExactRun<V>(P + base - i, p, i, i, acc);
              continue;
            }
            PlainTerm<V>(P + base - i, p[i], acc, t, goal);
          }
        } else {
          for (int32_t r = w.runAt[first]; r < w.runs && w.runFirst[r] <= last; ++r) {
            const int64_t from = w.runFirst[r] > first ? w.runFirst[r] : first;
            const int64_t to = w.runLast[r] < last ? w.runLast[r] : last;
            if (__builtin_expect(w.runExact[r] != 0, 0)) {
              ExactRun<V>(P + base - from, p, from, to, acc);
              continue;
            }
            if constexpr (D == SeriesDriver::Interleaved) {
              if (w.skewedRuns && to - from + 1 > kSkewAbove) {
                SkewedRun<V>(P + base, p, from, to, acc, t, goal);
                continue;
              }
            }
            const double* at = P + base - from;
            for (int64_t i = from; i <= to; ++i, --at) PlainTerm<V>(at, p[i], acc, t, goal);
          }
        }
      } else {
        double exact[B];
        ExactBlock<V>(w, p, base, first, last, exact);
        for (int v = 0; v < U; ++v) acc[v] = Load<V>(exact + L * v);
      }
    }
    Advance(t, goal);
    // The block's least nonzero entry against both bounds, when its least entry is below them.
    double leastEntry = flagged ? LeastLane(Least(acc)) : bound;
    if (__builtin_expect(leastEntry < bound, 0)) {
      V nonzero[U];
      for (int v = 0; v < U; ++v) nonzero[v] = acc[v] > zero ? acc[v] : infinity;
      leastEntry = LeastLane(Least(nonzero));
    }
    tinyNow[base / B] = tinyNow[base / B + 1] + (leastEntry < w.tiny ? 1 : 0);
    w.small[base / B] = leastEntry < w.smallBelow ? 1 : 0;
    for (int v = 0; v < U; ++v) Store<V>(into + base + L * v, acc[v]);
  }
  chain = t;
  if (intoOther) {
    // Every block up to the top one's end was stored.
    if (w.otherZeroedTo < topBase + B) w.otherZeroedTo = topBase + B;
    std::swap(w.P, w.other);
    std::swap(w.zeroedTo, w.otherZeroedTo);
  }
  // The new support, from both ends. It lies within the old one widened by range at the top: an
  // entry outside that reads only zeros of the last pass, so its sum is +0. The scans start there
  // (the top block's entries above are zero too): from the top block's end they would walk up to
  // B - 1 zeros a pass, which for short passes cost a third of the time, and from index 0 the
  // whole underflowed low tail.
  int64_t last = w.supportLast + range;
  while (last >= 0 && into[last] == 0) --last;
  int64_t first = w.supportFirst;
  while (first < last && into[first] == 0) ++first;
  w.supportFirst = first;
  w.supportLast = last;
  if (observer != nullptr) observer->table(observer->context, j, into, top + 1);
}

}  // namespace
}  // namespace vardelune::VARDELUNE_SERIES_NAMESPACE
