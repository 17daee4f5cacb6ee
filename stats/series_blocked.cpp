// The blocked kernels of the K series: one body, compiled once for any x86-64 and once for AVX2.
//
// The convolution of a pass is where the time goes: pass j computes j * range + 1 entries, each an
// ordered dot product of up to range + 1 terms. Its entries are independent of one another, so a
// block of B consecutive entries is computed at once, one entry per vector lane, and each lane adds
// its own terms in the reference order (i ascending). Nothing is ever reassociated inside a sum:
// every entry gets the bits of the plain loop. Why the shortcuts below are exact:
//
//  * Probabilities are finite and not negative (the caller checks), hence so is every table entry,
//    and every entry's running sum starts at +0 and never becomes -0. A term whose table value or
//    probability is zero is then exactly +0, and x + (+0) == x for every x that is not -0: such a
//    term can be added or left out without changing a bit.
//  * The lanes of a block do not share bounds: entry k sums i from max(0, k - (j-1) range) to
//    min(range, k). The block runs i over the union of its lanes' bounds. A lane's extra terms read
//    either the zero margin below index 0 or entries above (j-1) range that are still zero (this
//    pass writes them only when the block is stored, no earlier pass wrote anything but zero
//    there, and the snapshot below is zeroed again before the next pass), so they are +0 terms.
//  * Terms with p[i] == 0 are skipped: the block walks the runs of nonzero probabilities.
//  * Terms that read outside the support of the previous pass (the span of its nonzero entries)
//    are skipped: deep in long series the tails of the table underflow to exact zeros.
//  * The table is updated in place from the top block down. A lane reads only indices at or below
//    its own entry, so a block reads only its own (not yet stored) entries and those below, all
//    still from the previous pass; the same argument as for the plain loop.
//  * The top block may reach past j * range; its extra lanes compute and store +0 into entries
//    that hold +0 already.
//
// The weighted sum that closes each pass is a single chain of dependent additions, one add latency
// per entry, and stays in the reference order; it only leaves out the zero entries above the
// support (x + 0 == x again). At small ranges that chain is the longer job. It does not depend on
// the next pass, so with AVX2 it is summed a step at a time inside the next pass's convolution,
// where its latency hides under the vector arithmetic. The in-place update overwrites the table
// from the top while the chain reads it from the bottom, so the chain reads the upper entries from
// a snapshot in the unused top of the table (all entries while the table is at most half full).

#include <cmath>
#include <cstddef>
#include <cstring>

#include "series.h"

namespace vardelune {
namespace {

typedef double V2 __attribute__((vector_size(16)));
typedef double V4 __attribute__((vector_size(32)));
// Every function that takes or returns a vector is always inlined, so no call passes one across
// the ABI that -Wpsabi warns about.
#pragma GCC diagnostic ignored "-Wpsabi"

// A kernel is a vector type V, native to its instruction set (two doubles in SSE2, four in AVX2),
// and U accumulators of it: a block is U * lanes consecutive entries.
template <typename V>
constexpr int64_t kLanes = sizeof(V) / sizeof(double);
template <typename V, int U>
constexpr int64_t kBlock = kLanes<V> * U;

// The one heap block of a call, carved into the table (with a zero margin below index 0 and
// room for the top block to reach past the last entry; its unused top holds the term snapshot)
// and the runs of nonzero probabilities.
struct Workspace {
  double* block = nullptr;
  double* P = nullptr;       // P[-margin .. -1] are never written and stay zero
  int32_t* runLo = nullptr;  // run r: p[runLo[r] .. runHi[r]] nonzero, zero around it
  int32_t* runHi = nullptr;
  int32_t* runAt = nullptr;  // runAt[i]: the first run that ends at or after index i
  int32_t runs = 0;
  // Every entry of the table outside [low, high] is zero.
  int64_t low = 0;
  int64_t high = 0;
};

bool MakeWorkspace(const ScoreDistribution& dist, int64_t block, Workspace* w) {
  const std::size_t range = static_cast<std::size_t>(dist.range);
  const std::size_t margin = static_cast<std::size_t>(block);
  const std::size_t table = static_cast<std::size_t>(kMaxTerms) * range + margin;
  const std::size_t ints = 3 * (range + 2);  // runLo, runHi, runAt
  w->block = AllocateDoubles(margin + table + (ints + 1) / 2);
  if (w->block == nullptr) return false;
  w->P = w->block + margin;
  w->runLo = reinterpret_cast<int32_t*>(w->P + table);
  w->runHi = w->runLo + (range + 2);
  w->runAt = w->runHi + (range + 2);

  const double* p = dist.p.get();
  int32_t runs = 0;
  for (int32_t i = 0; i <= dist.range; ++i) {
    if (p[i] == 0) continue;
    if (runs == 0 || w->runHi[runs - 1] != i - 1) w->runLo[runs++] = i;
    w->runHi[runs - 1] = i;
  }
  w->runs = runs;
  for (int32_t i = dist.range + 1, r = runs; i >= 0; --i) {
    while (r > 0 && w->runHi[r - 1] >= i) --r;
    w->runAt[i] = r;
  }
  return true;
}

template <typename V>
__attribute__((always_inline)) inline V Load(const double* from) {
  V v;
  std::memcpy(&v, from, sizeof v);
  return v;
}

template <typename V>
__attribute__((always_inline)) inline V Broadcast(double q) {
  if constexpr (kLanes<V> == 2) {
    return V{q, q};
  } else {
    return V{q, q, q, q};
  }
}

template <typename V>
__attribute__((always_inline)) inline void Store(double* to, V v) {
  std::memcpy(to, &v, sizeof v);
}

// The weighted sum of one pass, as a chain that can be advanced a few entries at a time: it runs
// interleaved with the convolution of the next pass, which it does not depend on, so the chain's
// add latency hides under the convolution's arithmetic. It reads its pass's entries below `split`
// from the table, which the next pass then must not overwrite before the chain has passed them,
// and the rest from a snapshot: the in-place update overwrites the table from the top while the
// chain needs it from the bottom.
struct TermChain {
  const double* live = nullptr;  // the table
  const double* snap = nullptr;  // snap[m - split] is entry m, for m >= split
  int64_t split = 0;
  int64_t k = 0;                 // next entry
  int64_t negatives = 0;         // entries 0 .. negatives - 1 are weighted
  int64_t end = 0;               // entries from here on are zero (or do not exist)
  double temp = 0;
  double beta = 0;
  double sum = 0;
};

__attribute__((always_inline)) inline void Step(TermChain& t) {
  const double v = t.k < t.split ? t.live[t.k] : t.snap[t.k - t.split];
  if (t.k < t.negatives) {
    t.temp = t.temp * t.beta;
    t.sum = t.sum + v * t.temp;
  } else {
    t.sum = t.sum + v;
  }
  ++t.k;
}

__attribute__((always_inline)) inline void Advance(TermChain& t, int64_t goal) {
  if (goal > t.end) goal = t.end;
  while (t.k < goal) Step(t);
}

// One pass of the convolution: entries 0 .. j * range of the table, from the top block down,
// carrying the term chain of the previous pass along at an even pace. Besides the bounds of each
// lane, a block's terms are cut to those that read inside the support [w.low, w.high] of the
// previous pass: the others read zeros.
template <typename V, int U>
__attribute__((always_inline)) inline void ConvolvePass(Workspace& w, const double* p, int32_t j,
                                                        int32_t range, TermChain& t) {
  constexpr int64_t L = kLanes<V>;
  constexpr int64_t B = kBlock<V, U>;
  double* const P = w.P;
  const int64_t top = int64_t{j} * range;
  const int64_t previousTop = top - range;
  const int64_t topBase = (top / B) * B;
  for (int64_t base = topBase; base >= 0; base -= B) {
    // This block's share of the chain, and at least the table entries the block overwrites.
    const int64_t blocksLeft = base / B + 1;
    int64_t goal = t.k + (t.end - t.k + blocksLeft - 1) / blocksLeft;
    if (base < t.split) {
      const int64_t overwritten = base + B < t.split ? base + B : t.split;
      if (goal < overwritten) goal = overwritten;
    }
    if (goal > t.end) goal = t.end;

    int64_t first = base > previousTop ? base - previousTop : 0;
    int64_t last = base + B - 1 < range ? base + B - 1 : range;
    if (base - w.high > first) first = base - w.high;
    if (base + B - 1 - w.low < last) last = base + B - 1 - w.low;
    V acc[U] = {};
    if (first <= last) {
      for (int32_t r = w.runAt[first]; r < w.runs && w.runLo[r] <= last; ++r) {
        const int64_t lo = w.runLo[r] > first ? w.runLo[r] : first;
        const int64_t hi = w.runHi[r] < last ? w.runHi[r] : last;
        const double* from = P + base - lo;
        for (int64_t i = lo; i <= hi; ++i, --from) {
          if (t.k < goal) Step(t);
          const V weight = Broadcast<V>(p[i]);
          for (int u = 0; u < U; ++u) acc[u] = acc[u] + Load<V>(from + L * u) * weight;
        }
      }
    }
    Advance(t, goal);
    for (int u = 0; u < U; ++u) Store<V>(P + base + L * u, acc[u]);
  }
  // The new support, from both ends; in the common case the first entry looked at is nonzero.
  int64_t high = topBase + B - 1;
  while (high >= 0 && P[high] == 0) --high;
  int64_t low = 0;
  while (low < high && P[low] == 0) ++low;
  w.low = low;
  w.high = high;
}

// Starts the term chain of pass j, whose entries the table holds. Entries above the support are
// zero, and adding +0 to the running sum (never -0: every addend is a product of non-negative
// factors, or NaN) changes nothing, so the unweighted part ends there. The snapshot goes to the
// top of the table, above anything the next pass reads or writes, and as much of the pass as fits
// there is copied: all of it while the table is at most half full.
template <int64_t B>
TermChain StartTerm(Workspace& w, int32_t j, int32_t range, int32_t lo, int32_t hi,
                    const LambdaFit& fit, int64_t capacity) {
  TermChain t;
  t.live = w.P;
  t.negatives = -int64_t{lo};
  t.end = int64_t{hi} - lo + 1;
  if (w.high + 1 < t.end) t.end = w.high + 1;
  if (t.end < t.negatives) t.end = t.negatives;
  t.temp = std::exp(static_cast<double>(lo - 1) * fit.lambda);
  t.beta = fit.beta;
  const int64_t nextTop = (int64_t{j} + 1) * range + 2 * B;  // above the next pass's reach
  const int64_t room = capacity > nextTop ? capacity - nextTop : 0;
  t.split = t.end - (room > 0 ? room : 0);
  if (t.split < 0) t.split = 0;
  double* snap = w.P + capacity - (t.end - t.split);
  std::memcpy(snap, w.P + t.split, static_cast<std::size_t>(t.end - t.split) * sizeof(double));
  t.snap = snap;
  return t;
}

// Zeroes the snapshot again: later passes grow into that space and count on finding zeros there.
inline void EndTerm(const TermChain& t) {
  std::memset(const_cast<double*>(t.snap), 0,
              static_cast<std::size_t>(t.end - t.split) * sizeof(double));
}

// Interleave: whether each term is summed while the next pass is computed. That pays where the
// core has the registers for the chain beside the accumulators (AVX2's sixteen 256-bit ones);
// with SSE2 the chain would crowd them out, and the term follows its pass.
template <typename V, int U, bool Interleave>
__attribute__((always_inline)) inline bool BlockedSeries(const ScoreDistribution& dist,
                                                         const LambdaFit& fit, Kernel id,
                                                         SeriesResult* out) {
  constexpr int64_t B = kBlock<V, U>;
  Workspace w;
  if (!MakeWorkspace(dist, B, &w)) return false;
  const int64_t capacity = int64_t{kMaxTerms} * dist.range + B;
  w.P[0] = 1;
  w.low = 0;
  w.high = 0;
  TermChain idle;  // a pass with no term to carry
  ConvolvePass<V, U>(w, dist.p.get(), 1, dist.range, idle);

  // The loop of the plain series: pass j while j <= 500 and the last term exceeds 1e-4. When
  // interleaving, the pass after j runs while term j is summed; if that term ends the series, the
  // pass is simply not used.
  double Sum = 0;
  int32_t lo = dist.low;
  int32_t hi = dist.high;
  int32_t j = 1;
  for (;;) {
    TermChain t = StartTerm<B>(w, j, dist.range, lo, hi, fit, Interleave ? capacity : 0);
    if (Interleave && j < kMaxTerms) ConvolvePass<V, U>(w, dist.p.get(), j + 1, dist.range, t);
    Advance(t, t.end);
    EndTerm(t);
    const double sum = t.sum / static_cast<double>(j);
    Sum = Sum + sum;
    if (!(sum > kTermTolerance) || j == kMaxTerms) break;
    if (!Interleave) ConvolvePass<V, U>(w, dist.p.get(), j + 1, dist.range, idle);
    j = j + 1;
    lo = lo + dist.low;
    hi = hi + dist.high;
  }
  FreeDoubles(w.block);

  out->Sum = Sum;
  out->terms = j;
  out->kernel = id;
  return true;
}

}  // namespace

// Eight accumulators keep both add pipes busy through the add latency and leave registers for the
// broadcast weight and the products.
bool PortableSeries(const ScoreDistribution& dist, const LambdaFit& fit, SeriesResult* out) {
  return BlockedSeries<V2, 8, false>(dist, fit, Kernel::Portable, out);
}

__attribute__((target("avx2"))) bool Avx2Series(const ScoreDistribution& dist,
                                                const LambdaFit& fit, SeriesResult* out) {
  return BlockedSeries<V4, 8, true>(dist, fit, Kernel::Avx2, out);
}

}  // namespace vardelune
