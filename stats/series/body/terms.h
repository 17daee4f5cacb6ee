// The term chains: the weighted sum that closes each pass, one entry at a time in the reference
// order, with the checked products of its low tail, its start weight, and two chains advanced side
// by side for the pairs. Part of the kernel body (kernel.h).
#pragma once

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "stats/series/body/workspace.h"
#include "stats/series/exact_product.h"

namespace vardelune::VARDELUNE_SERIES_NAMESPACE {
namespace {

// The exact product of two doubles, out of line: the term chains need it seldom, and inlined it
// would crowd their registers.
__attribute__((noinline, cold)) double ColdExactProduct(double a, double b) {
  return ExactProduct(a, b);
}

// A table entry times its weight, with no multiply on a subnormal. Both are zero or positive, so
// their bits above the fraction are their biased exponents ev and ew: with both factors normal
// (ev, ew >= 1), v * weight >= 2^(ev - 1023) 2^(ew - 1023), which is at least 2^-1022 when
// ev + ew >= 1024, so the product is normal (or overflows). An infinite weight (ew = 2047) only
// meets the plain multiply.
inline double CheckedProduct(double v, double weight) {
  const uint64_t ev = std::bit_cast<uint64_t>(v) >> 52;
  const uint64_t ew = std::bit_cast<uint64_t>(weight) >> 52;
  if ((ev != 0 && ew != 0 && ev + ew >= 1024) || v == 0 || weight == 0 || ew == 2047) {
    return PlainProduct(v, weight);
  }
  return ColdExactProduct(v, weight);
}

// The weighted sum of one pass, as a chain that can be advanced a few entries at a time: it runs
// interleaved with the convolution of the next pass, which it does not depend on, so the chain's
// add latency hides under the convolution's arithmetic. It reads its pass's entries below `split`
// from the table, which the next pass then must not overwrite before the chain has passed them,
// and the rest from a snapshot: the in-place update overwrites the table from the top while the
// chain needs it from the bottom. StartTerm runs the chain's first entries itself, with checked
// products, until every product left is known normal.
struct TermChain {
  const double* live = nullptr;  // the table
  const double* snap = nullptr;  // snap[m - split] is entry m, for m >= split
  int64_t split = 0;
  int64_t k = 0;          // next entry
  int64_t negatives = 0;  // entries 0 .. negatives - 1 are weighted
  int64_t end = 0;        // entries from here on are zero (or do not exist)
  double temp = 0;
  double beta = 0;
  double sum = 0;
};

__attribute__((always_inline)) inline double Entry(const TermChain& t) {
  return t.k < t.split ? t.live[t.k] : t.snap[t.k - t.split];
}

__attribute__((always_inline)) inline void Step(TermChain& t) {
  const double v = Entry(t);
  if (t.k < t.negatives) {
    t.temp = PlainProduct(t.temp, t.beta);
    t.sum = t.sum + PlainProduct(v, t.temp);
  } else {
    t.sum = t.sum + v;
  }
  ++t.k;
}

// The next weight, when it may meet a subnormal: when the weight is subnormal (beta is at least
// 1/2: a weight >= normalFrom = 2 DBL_MIN / beta, or >= DBL_MIN with beta >= 1, has a normal
// product with beta, up to half an ulp of rounding in the bound).
__attribute__((always_inline)) inline void CheckedWeight(TermChain& t, double normalFrom) {
  t.temp = t.temp != 0 && t.temp < normalFrom ? ColdExactProduct(t.temp, t.beta)
                                              : PlainProduct(t.temp, t.beta);
}

// A weighted step whose products may meet subnormals: the weight's (CheckedWeight), the entry's in
// CheckedProduct.
inline void CheckedStep(TermChain& t, double normalFrom) {
  const double v = Entry(t);
  CheckedWeight(t, normalFrom);
  t.sum = t.sum + CheckedProduct(v, t.temp);
  ++t.k;
}

// A weighted step of an entry below the support, hence +0: its product with a finite weight is +0,
// which leaves the running sum as it is (it is never -0), so only the weight moves on. Deep in a
// long series the underflowed low tail is a sixth of the weighted entries, and the full step
// there cost several times this one.
__attribute__((always_inline)) inline void ZeroStep(TermChain& t, double normalFrom) {
  CheckedWeight(t, normalFrom);
  if (__builtin_expect(!(t.temp <= DBL_MAX), 0)) t.sum = t.sum + PlainProduct(Entry(t), t.temp);
  ++t.k;
}

// Works on a copy, kept in registers: through the reference, every store of a table entry might
// alias the running sum, which would then go through memory at each step.
__attribute__((always_inline)) inline void Advance(TermChain& chain, int64_t goal) {
  TermChain t = chain;
  if (goal > t.end) goal = t.end;
  while (t.k < goal) Step(t);
  chain = t;
}

// A chain's share of each of `blocks` blocks, so that it ends with the last one.
__attribute__((always_inline)) inline int64_t Share(int64_t k, int64_t end, int64_t blocks) {
  return end > k ? (end - k + blocks - 1) / blocks : 0;
}

// The start weight of pass j, whose lowest sum is lo: exp((lo - 1) * lambda), the one exp of the
// pass, formed before the pass so that its small-entry flags can be set against it. The caller
// checks that lambda is zero or normal, so (lo - 1) * lambda is zero, normal or infinite. With
// beta >= 1 every weight of the pass is at least this one, so weightsFrom, a power of two at most
// it (or 2^-511 when it is smaller), bounds them all from the first normal weight on, and an entry
// >= smallBelow = 2^-1022 / weightsFrom has a normal product with any of them.
void StartWeight(Workspace& w, int32_t lo, const LambdaFit& fit) {
  const double start = std::exp(PlainProduct(static_cast<double>(lo - 1), fit.lambda));
  w.firstWeight = start;
  // In exponent fields (biased): from's is start's, at least 512 (2^-511), and smallBelow's is
  // 1024 minus it; no libm call, as this runs every pass.
  uint64_t field = 512;
  if (start > 0x1p-511 && start <= DBL_MAX) field = std::bit_cast<uint64_t>(start) >> 52;
  w.weightsFrom = std::bit_cast<double>(field << 52);
  w.smallBelow = std::bit_cast<double>((1024 - field) << 52);
}

// Starts the term chain of pass j, whose entries the table holds, with sums from lo to hi. Entries
// above the support are zero, and adding +0 to the running sum (never -0: every addend is a
// product of non-negative factors, or NaN) changes nothing, so the unweighted part ends there. With
// a capacity (the chain runs while the next pass overwrites the table in place), the snapshot goes
// to the top of the table, above anything the next pass reads or writes, and as much of the pass
// as fits there is copied: all of it while the table is at most half full. The chain's
// first entries, up to the last block with a small entry and while the weight is below
// weightsFrom, are summed here with checked products (those below the support only move the
// weight on); the plain steps left cannot meet a subnormal.
template <int64_t B>
TermChain StartTerm(Workspace& w, int32_t j, int32_t range, int32_t lo, int32_t hi,
                    const LambdaFit& fit, int64_t capacity) {
  TermChain t;
  t.live = w.P;
  t.negatives = -int64_t{lo};
  t.end = int64_t{hi} - lo + 1;
  if (w.supportLast + 1 < t.end) t.end = w.supportLast + 1;
  if (t.end < t.negatives) t.end = t.negatives;
  t.temp = w.firstWeight;
  t.beta = fit.beta;
  const int64_t nextTop = (int64_t{j} + 1) * range + 2 * B;  // above the next pass's reach
  const int64_t room = capacity > nextTop ? capacity - nextTop : 0;
  t.split = t.end - room;
  if (t.split < 0) t.split = 0;
  double* snap = w.P + capacity - (t.end - t.split);
  std::memcpy(snap, w.P + t.split, static_cast<std::size_t>(t.end - t.split) * sizeof(double));
  t.snap = snap;

  int64_t checked = 0;  // entries below are summed with checked products
  for (int64_t b = (t.negatives - 1) / B; b >= 0; --b) {
    if (w.small[b] != 0) {
      checked = (b + 1) * B;
      break;
    }
  }
  const double normalFrom = fit.beta >= 1 ? DBL_MIN : 2 * DBL_MIN / fit.beta;
  const int64_t zeros = w.supportFirst < t.negatives ? w.supportFirst : t.negatives;
  while (t.k < zeros) ZeroStep(t, normalFrom);
  while (t.k < t.negatives && (t.k < checked || t.temp < w.weightsFrom || fit.beta < 1)) {
    CheckedStep(t, normalFrom);
  }
  return t;
}

// Two chains a step each in turn: their additions do not depend on each other, so the core runs
// them side by side, and each keeps its own order. Each reads its pass from the table that holds
// it (started without a snapshot: StartTerm with no capacity), and the steps run in stretches in
// which each chain is either weighted or not, so that a step is only its arithmetic.
__attribute__((always_inline)) inline void AdvanceBoth(TermChain& first, TermChain& second) {
  TermChain a = first;
  TermChain b = second;
  const double* const fromA = a.live;
  const double* const fromB = b.live;
  while (a.k < a.end && b.k < b.end) {
    const bool weightedA = a.k < a.negatives;
    const bool weightedB = b.k < b.negatives;
    const int64_t runA = (weightedA ? a.negatives : a.end) - a.k;
    const int64_t runB = (weightedB ? b.negatives : b.end) - b.k;
    const int64_t n = runA < runB ? runA : runB;
    const double* va = fromA + a.k;
    const double* vb = fromB + b.k;
    if (weightedA && weightedB) {
      for (int64_t m = 0; m < n; ++m) {
        a.temp = PlainProduct(a.temp, a.beta);
        a.sum = a.sum + PlainProduct(va[m], a.temp);
        b.temp = PlainProduct(b.temp, b.beta);
        b.sum = b.sum + PlainProduct(vb[m], b.temp);
      }
    } else if (weightedA) {
      for (int64_t m = 0; m < n; ++m) {
        a.temp = PlainProduct(a.temp, a.beta);
        a.sum = a.sum + PlainProduct(va[m], a.temp);
        b.sum = b.sum + vb[m];
      }
    } else if (weightedB) {
      for (int64_t m = 0; m < n; ++m) {
        a.sum = a.sum + va[m];
        b.temp = PlainProduct(b.temp, b.beta);
        b.sum = b.sum + PlainProduct(vb[m], b.temp);
      }
    } else {
      for (int64_t m = 0; m < n; ++m) {
        a.sum = a.sum + va[m];
        b.sum = b.sum + vb[m];
      }
    }
    a.k += n;
    b.k += n;
  }
  first = a;
  second = b;
  Advance(first, first.end);
  Advance(second, second.end);
}

}  // namespace
}  // namespace vardelune::VARDELUNE_SERIES_NAMESPACE
