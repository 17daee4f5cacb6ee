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
//    pass writes them only when the block is stored, and no earlier pass wrote anything but zero
//    there), so they are +0 terms.
//  * Terms with p[i] == 0 are skipped: the block walks the runs of nonzero probabilities.
//  * Terms that read outside the support of the previous pass (the span of its nonzero entries)
//    are skipped: deep in long series the tails of the table underflow to exact zeros.
//  * The table is updated in place from the top block down. A lane reads only indices at or below
//    its own entry, so a block reads only its own (not yet stored) entries and those below, all
//    still from the previous pass; the same argument as for the plain loop.
//  * The top block may reach past j * range; its extra lanes compute and store +0 into entries
//    that hold +0 already.
//
// The weighted sums that follow each pass are a single chain of dependent additions and stay in
// the reference order; they only leave out the zero entries above the support (x + 0 == x again).
// That chain, one add latency per entry, is what bounds small ranges. It cannot overlap the next
// pass: the in-place update overwrites the table from the top while the sum needs it from the
// bottom.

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
// room for the top block to reach past the last entry) and the runs of nonzero probabilities.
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

// One pass of the convolution: entries 0 .. j * range of the table, from the top block down.
// Besides the bounds of each lane, a block's terms are cut to those that read inside the support
// [w.low, w.high] of the previous pass: the others read zeros.
template <typename V, int U>
__attribute__((always_inline)) inline void ConvolvePass(Workspace& w, const double* p, int32_t j,
                                                        int32_t range) {
  constexpr int64_t L = kLanes<V>;
  constexpr int64_t B = kBlock<V, U>;
  double* const P = w.P;
  const int64_t top = int64_t{j} * range;
  const int64_t previousTop = top - range;
  const int64_t topBase = (top / B) * B;
  for (int64_t base = topBase; base >= 0; base -= B) {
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
          const V weight = Broadcast<V>(p[i]);
          for (int u = 0; u < U; ++u) acc[u] = acc[u] + Load<V>(from + L * u) * weight;
        }
      }
    }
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

// The term of pass j, in the reference order. Entries above the support are zero, and adding +0
// to the running sum (never -0: every addend is a product of non-negative factors or NaN) changes
// nothing, so the unweighted part stops there.
inline double Term(const Workspace& w, int32_t j, int32_t lo, int32_t hi, const LambdaFit& fit) {
  const double* P = w.P;
  double temp = std::exp(static_cast<double>(lo - 1) * fit.lambda);
  double sum = 0;
  const int64_t negatives = -int64_t{lo};
  int64_t entries = int64_t{hi} - lo + 1;
  if (w.high + 1 < entries) entries = w.high + 1;
  for (int64_t k = 0; k < negatives; ++k) {
    temp = temp * fit.beta;
    sum = sum + P[k] * temp;
  }
  for (int64_t k = negatives; k < entries; ++k) sum = sum + P[k];
  return sum / static_cast<double>(j);
}

template <typename V, int U>
__attribute__((always_inline)) inline bool BlockedSeries(const ScoreDistribution& dist,
                                                         const LambdaFit& fit, Kernel id,
                                                         SeriesResult* out) {
  Workspace w;
  if (!MakeWorkspace(dist, kBlock<V, U>, &w)) return false;
  w.P[0] = 1;
  w.low = 0;
  w.high = 0;
  double sum = 1;
  double Sum = 0;
  int32_t lo = 0;
  int32_t hi = 0;
  int32_t j = 1;
  while (j <= kMaxTerms && sum > kTermTolerance) {
    hi = hi + dist.high;
    lo = lo + dist.low;
    ConvolvePass<V, U>(w, dist.p.get(), j, dist.range);
    sum = Term(w, j, lo, hi, fit);
    Sum = Sum + sum;
    j = j + 1;
  }
  FreeDoubles(w.block);

  out->Sum = Sum;
  out->terms = j - 1;
  out->kernel = id;
  return true;
}

}  // namespace

// Eight accumulators keep both add pipes busy through the add latency and leave registers for the
// broadcast weight and the products.
bool PortableSeries(const ScoreDistribution& dist, const LambdaFit& fit, SeriesResult* out) {
  return BlockedSeries<V2, 8>(dist, fit, Kernel::Portable, out);
}

__attribute__((target("avx2"))) bool Avx2Series(const ScoreDistribution& dist,
                                                const LambdaFit& fit, SeriesResult* out) {
  return BlockedSeries<V4, 8>(dist, fit, Kernel::Avx2, out);
}

}  // namespace vardelune
