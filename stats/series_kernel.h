// The body of the blocked kernels of the K series. Each of series_portable.cpp, series_avx2.cpp
// and series_avx512.cpp includes it once, after every header it needs and inside its own target
// region (a `#pragma GCC target`, or clang's attribute push), so that everything here, down to the
// smallest helper, is compiled for that file's instruction set and stays internal to it.
//
// The convolution of a pass is where the time goes: pass j computes j * range + 1 entries, each an
// ordered dot product of up to range + 1 terms. Its entries are independent of one another, so a
// block of B consecutive entries is computed at once, one entry per vector lane, and each lane adds
// its own terms in the reference order (i ascending). Nothing is ever reassociated inside a sum:
// every entry gets the bits of the plain loop. Why the shortcuts below are exact:
//
//  * Probabilities are finite and not negative (the caller checks), hence so is every table entry.
//    NormalizeScores keeps a -0 probability, so a term may be -0 as well as +0. Every running sum
//    starts at +0 and never becomes -0 (+0 + -0 is +0), and x + (+0) == x + (-0) == x for every x
//    that is not -0: a zero term can be added or left out without changing a bit.
//  * The lanes of a block do not share bounds: entry k sums i from max(0, k - (j-1) range) to
//    min(range, k). The block runs i over the union of its lanes' bounds. A lane's extra terms read
//    either the zero margin below index 0 or entries above (j-1) range that are still zero: the
//    pass zeroes the table up to the top of its top block before it starts (ZeroTableTo), no
//    earlier pass stored anything but zero there, and this pass stores there only with the block.
//  * Terms with p[i] == 0 are skipped: the block walks the runs of nonzero probabilities, or where
//    they lie scattered the nonzero probabilities one by one. In long runs the lanes' terms are
//    taken in a skewed order that shares loads (SkewedRun), but each lane still adds its own terms
//    in ascending i.
//  * Terms that read outside the support of the previous pass (the span of its nonzero entries)
//    are skipped: deep in long series the tails of the table underflow to exact zeros.
//  * The table is updated in place from the top block down. A lane reads only indices at or below
//    its own entry, so a block reads only its own (not yet stored) entries and those below, all
//    still from the previous pass; the same argument as for the plain loop.
//  * The top block may reach past j * range; its extra lanes compute and store +0 into entries
//    that hold +0 already.
//
// No multiply meets a subnormal. On many cores a multiply that takes a subnormal operand or gives a
// subnormal result costs a microcode assist of about a hundred cycles, and the tails of every long
// series fall through the subnormal range. Every product here is either PlainProduct, the hardware
// multiply where it provably sees only normal numbers and zeros, or ExactProduct, which gives the
// same IEEE product without multiplying a subnormal (exact_product.h argues why), or in the
// convolution with AVX-512 its cheaper special case SmallProduct (argued beside it):
//  * Convolution: with pmin the smallest nonzero probability (a normal number: a subnormal one
//    sends the scheme to the plain path) and T a power of two with T * pmin >= 2^-1022, an entry
//    that is zero or at least T gives, with any p[i], a zero or a product whose exact value, hence
//    also its rounding, is at least 2^-1022. When a pass stores a block it notes whether the block
//    holds an entry in (0, T); a block of the next pass whose reads touch none of those uses the
//    plain multiply, the few others (in the table's tails) the exact one.
//  * Term weights: each is the previous one times beta (normally just above 1), so a normal
//    weight gives a normal one; only a subnormal weight (the first few, deep in a long series)
//    takes the exact product (CheckedStep has the bound for a beta below 1).
//  * Term products P[k] * weight: every weight of a pass is at least its start weight, so with
//    weightsFrom a power of two at most that (StartWeight) and smallBelow = 2^-1022 / weightsFrom,
//    an entry that is zero or at least smallBelow has a normal product with every weight. Blocks
//    are flagged for entries in (0, smallBelow) as for T; the chain's entries up to the last
//    flagged block (the table's low tail) are summed with checked products (CheckedProduct), the
//    rest with plain ones.
//
// The weighted sum that closes each pass is a single chain of dependent additions, one add latency
// per entry, and stays in the reference order; it only leaves out the zero entries above the
// support. At small ranges that chain is the longer job. It does not depend on the next pass, so
// with AVX2 and AVX-512 it is summed a step at a time inside the next pass's convolution, where
// its latency hides under the vector arithmetic. The in-place update overwrites the table from the
// top while the chain reads it from the bottom, so the chain reads the upper entries from a
// snapshot in the unused top of the table (all entries while the table is at most half full).
// Where the convolution is too short to hide the chain, the kernels instead compute the next pass
// first, into a second table, and sum both passes' chains side by side, each from its own table
// (AdvanceBoth).

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <utility>

#include "series.h"

namespace vardelune {
namespace {

// A kernel is a vector type V, native to its instruction set, and kAccumulators accumulators of
// it: a block is kAccumulators * lanes consecutive entries. Eight keep both add pipes busy through
// the add latency and leave registers for the broadcast weight and the products, with SSE2 too.
constexpr int kAccumulators = 8;
template <typename V>
constexpr int64_t kLanes = sizeof(V) / sizeof(double);
template <typename V>
constexpr int64_t kBlock = int64_t{kAccumulators} * kLanes<V>;
// The exact products use an FMA for a product's rounding error exactly where the instruction set
// has it: of the kernels here, only AVX-512F, the one with eight lanes.
template <typename V>
constexpr bool kFused = kLanes<V> == 8;

template <typename V>
__attribute__((always_inline)) inline V Load(const double* from) {
  V v;
  std::memcpy(&v, from, sizeof v);
  return v;
}

// As one initializer, which the compiler turns into one broadcast: a loop of lane stores becomes,
// with AVX-512, a chain of eight masked broadcasts, which cost the convolution a fifth of its
// speed. It must be compiled inside the kernel's target region (a baseline helper gives the same
// chain).
template <typename V, std::size_t... I>
__attribute__((always_inline)) inline V BroadcastLanes(double q, std::index_sequence<I...>) {
  return V{((void)I, q)...};
}

template <typename V>
__attribute__((always_inline)) inline V Broadcast(double q) {
  return BroadcastLanes<V>(q, std::make_index_sequence<kLanes<V>>());
}

template <typename V>
__attribute__((always_inline)) inline void Store(double* to, V v) {
  std::memcpy(to, &v, sizeof v);
}

// The lane-wise least of U vectors, as a tree: a chain of U - 1 minimums would add its latency to
// every block.
template <typename V, int U>
__attribute__((always_inline)) inline V Least(const V (&acc)[U]) {
  V m[U];
  for (int v = 0; v < U; ++v) m[v] = acc[v];
  for (int width = U; width > 1; width /= 2) {
    for (int v = 0; v < width / 2; ++v) m[v] = m[v] < m[v + width / 2] ? m[v] : m[v + width / 2];
  }
  return m[0];
}

// The least lane of a vector, by halving.
template <typename V>
__attribute__((always_inline)) inline double LeastLane(V v) {
  if constexpr (kLanes<V> == 8) {
    typedef double V4 __attribute__((vector_size(32)));
    const V4 a = {v[0], v[1], v[2], v[3]}, b = {v[4], v[5], v[6], v[7]};
    return LeastLane(a < b ? a : b);
  } else if constexpr (kLanes<V> == 4) {
    typedef double V2 __attribute__((vector_size(16)));
    const V2 a = {v[0], v[1]}, b = {v[2], v[3]};
    return LeastLane(a < b ? a : b);
  } else {
    return v[0] < v[1] ? v[0] : v[1];
  }
}

// The one heap block of a call, carved into the table (with a zero margin below index 0 and room
// for the top block to reach past the last entry; its unused top holds the term snapshot), the
// runs and the indices of the nonzero probabilities, two rows of tiny-block counts and a row of
// small-block flags.
struct Workspace {
  double* block = nullptr;
  double* P = nullptr;          // P[-margin .. -1] are never written and stay zero
  int32_t* runFirst = nullptr;  // run r: p[runFirst[r] .. runLast[r]] nonzero, zero around it
  int32_t* runLast = nullptr;
  int32_t* runAt = nullptr;  // runAt[i]: the first run that ends at or after index i
  int32_t runs = 0;
  int32_t* nonzero = nullptr;    // the indices of the nonzero p, ascending
  int32_t* nonzeroAt = nullptr;  // nonzeroAt[i]: the first of them at or after i
  int32_t nonzeros = 0;
  // tinyFrom[j & 1][b]: how many of blocks b, b + 1, ... of pass j hold an entry in (0, tiny).
  int32_t* tinyFrom[2] = {};
  double tiny = 0;
  double pmin = 1;  // the smallest nonzero probability
  double pmax = 0;  // the largest
  // Every nonzero entry of the last pass is at least this (see ConvolvePass); 0 once unknown.
  double entriesFrom = 1;
  // small[b]: whether block b of the last pass holds an entry in (0, smallBelow), one whose
  // product with a weight >= weightsFrom might not be normal (StartTerm).
  uint8_t* small = nullptr;
  double smallBelow = 0;
  double weightsFrom = 0;
  // From the plan: whether long runs take SkewedRun, and tiny entries SmallProduct.
  bool skewedRuns = false;
  bool smallProducts = false;
  double firstWeight = 0;  // exp((lo - 1) * lambda) of the last pass
  // Indices of the table's support: every entry outside [supportFirst, supportLast] is zero.
  int64_t supportFirst = 0;
  int64_t supportLast = 0;
  // The table comes unzeroed: entries below zeroedTo have been zeroed or written, those above are
  // junk (or old snapshots) until the passes grow to them (ZeroTableTo).
  int64_t zeroedTo = 0;
  // Summing in pairs, the passes alternate between P and this second table (with its own zero
  // margin below index 0), so that each chain reads its pass whole; nullptr otherwise.
  double* other = nullptr;
  int64_t otherZeroedTo = 0;
};

// The smallest power of two T with T * pmin >= 2^-1022, for pmin the smallest nonzero p.
double TinyBound(double pmin) {
  int e = 0;
  std::frexp(pmin, &e);  // pmin >= 2^(e-1)
  return std::ldexp(1.0, -1022 - (e - 1));
}

// extra: entries of room beyond the table, for the second table of the pairs (AdvanceBoth).
bool MakeWorkspace(const ScoreDistribution& dist, int64_t block, std::size_t extra, Workspace* w) {
  const std::size_t range = static_cast<std::size_t>(dist.range);
  const std::size_t margin = static_cast<std::size_t>(block);
  const std::size_t table = static_cast<std::size_t>(kMaxTerms) * range + margin + extra;
  const std::size_t blocks = table / margin + 2;
  const std::size_t ints = 5 * (range + 2) + 2 * blocks + (blocks + 3) / 4;
  // Zeroing the whole table would cost short series (a few dozen passes, a table sized for 500)
  // more than their passes: only the margin and the counts are zeroed here, the table as the
  // passes reach it.
  w->block = AllocateUninitializedDoubles(margin + table + (ints + 1) / 2);
  if (w->block == nullptr) return false;
  std::memset(w->block, 0, margin * sizeof(double));
  std::memset(w->block + margin + table, 0, (ints + 1) / 2 * sizeof(double));
  w->P = w->block + margin;
  w->zeroedTo = 0;
  w->runFirst = reinterpret_cast<int32_t*>(w->P + table);
  w->runLast = w->runFirst + (range + 2);
  w->runAt = w->runLast + (range + 2);
  w->nonzero = w->runAt + (range + 2);
  w->nonzeroAt = w->nonzero + (range + 2);
  w->tinyFrom[0] = w->nonzeroAt + (range + 2);
  w->tinyFrom[1] = w->tinyFrom[0] + blocks;
  w->small = reinterpret_cast<uint8_t*>(w->tinyFrom[1] + blocks);
  w->pmin = LeastNonzeroProbability(dist);
  w->tiny = TinyBound(w->pmin);

  const double* p = dist.p.get();
  int32_t runs = 0;
  int32_t nonzeros = 0;
  for (int32_t i = 0; i <= dist.range; ++i) {
    if (p[i] == 0) continue;
    if (w->pmax < p[i]) w->pmax = p[i];
    w->nonzero[nonzeros++] = i;
    if (runs == 0 || w->runLast[runs - 1] != i - 1) w->runFirst[runs++] = i;
    w->runLast[runs - 1] = i;
  }
  w->runs = runs;
  w->nonzeros = nonzeros;
  for (int32_t i = dist.range + 1, r = runs, n = nonzeros; i >= 0; --i) {
    while (r > 0 && w->runLast[r - 1] >= i) --r;
    while (n > 0 && w->nonzero[n - 1] >= i) --n;
    w->runAt[i] = r;
    w->nonzeroAt[i] = n;
  }
  return true;
}

// Zeroes the table below `to` where it is not yet: before a pass, up to the top of its top block,
// which covers everything the pass reads above the last pass's entries. Snapshots lie above that
// (StartTerm), so the zeroing never reaches one still in use.
inline void ZeroTableTo(Workspace& w, int64_t to) {
  if (to <= w.zeroedTo) return;
  std::memset(w.P + w.zeroedTo, 0, static_cast<std::size_t>(to - w.zeroedTo) * sizeof(double));
  w.zeroedTo = to;
}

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

// Below: the exact product of a table entry and a probability in the blocks that read tiny entries,
// for the AVX-512 kernel (it needs FMA for the product's error), where every nonzero probability is
// at least 2^-122 (kSmallFrom) and at most 1 (normalised ones are). An entry x below T (the tiny
// bound, then at most 2^-900) is first made exact integer-scaled: xs = x * 2^1074, from the bits of
// a subnormal x (OR them into 2^52 and subtract 2^52: the bits are the integer) or, for a normal
// one, by adding 1074 to its exponent field (its biased exponent is at most 123, so the sum is
// still a normal exponent, and the result the exact product), so xs is 0 or an integer in
// [1, 2^174]. Integer operations are cheaper here than the two multiplies by 2^537 that would do
// the same, and they meet no subnormal. Then y = xs * p rounded is normal (at least p), and its
// error e = xs * p - y (one FMA) is exact and normal or zero: a multiple of ulp(p) >= 2^-174. The
// product wanted is xs * p * 2^-1074 rounded to the double grid:
//  * if y >= 2^52 that is y * 2^-1074 (scaling by a power of two commutes with rounding while the
//    result is normal; a product just below 2^52 that y rounds up to it gives 2^-1022 either
//    way), done by subtracting 1074 from y's exponent field (y < 2^175, so the biased exponent
//    left is 1 to 123: normal, and exact);
//  * else it is subnormal (or 2^-1022 after rounding) and its bits are the integer nearest to
//    xs * p, ties to even. q = (y + 2^52) - 2^52 rounds y to an integer, exactly that nearest
//    integer of xs * p unless y lies exactly half-way between two integers while e is not zero:
//    the integers' midpoints lie on y's grid (y < 2^52), so only y landing on one can round the
//    other way, and then the sign of e decides. That integer is at most 2^52, and the result's
//    bits are those of integer + 2^52 minus those of 2^52; integer + 2^52 is z = y + 2^52 rounded
//    (z - 2^52 = q is exact) with the same correction, an integer in [2^52, 2^53], so exact too.
// Entries at least T (or zero) take the plain multiply, whose result is then normal (or zero).
// With kSubnormalsOnly the caller knows that every entry below T is subnormal (or zero): xs then
// comes from the bits alone, and since p <= 1 the product is at most x < 2^-1022, so y <= xs
// < 2^52 and the result is always the one built from the bits. That saves six of the two dozen
// operations, and most tiny entries are subnormal (T is at most 2^-900, and the subnormals take 52
// of the 62 or more binades below it).
template <typename V>
struct IntLanes {
  typedef int64_t T __attribute__((vector_size(sizeof(V))));
};

// A vector's bits as another vector type; std::bit_cast would be a call outside the target
// region, which clang refuses for vectors wider than the baseline's.
template <typename To, typename From>
__attribute__((always_inline)) inline To Reinterpret(From v) {
  static_assert(sizeof(To) == sizeof(From));
  To to;
  std::memcpy(&to, &v, sizeof to);
  return to;
}

template <typename V, std::size_t... I>
__attribute__((always_inline)) inline V FusedErrorLanes(V a, V b, V x, std::index_sequence<I...>) {
  return V{__builtin_fma(a[I], b[I], -x[I])...};
}

template <typename V, bool kSubnormalsOnly>
__attribute__((always_inline)) inline V SmallProduct(V x, V p, V tiny) {
  typedef typename IntLanes<V>::T I;
  const V zero = {};
  const V two52 = Broadcast<V>(0x1p52);
  const I exponent1074 = Reinterpret<I>(Broadcast<V>(std::bit_cast<double>(int64_t{1074} << 52)));
  const auto small = x < tiny;
  const V xSmall = small ? x : zero;
  const V plain = PlainProduct(small ? zero : x, p);
  const V fromBits = Reinterpret<V>(Reinterpret<I>(xSmall) | Reinterpret<I>(two52)) - two52;
  V xs = fromBits;
  if constexpr (!kSubnormalsOnly) {
    const auto subnormal = xSmall < Broadcast<V>(DBL_MIN);
    const V fromNormal = Reinterpret<V>(Reinterpret<I>(xSmall) + exponent1074);
    xs = subnormal ? fromBits : fromNormal;
  }
  const V y = PlainProduct(xs, p);
  const V e = FusedErrorLanes(xs, p, y, std::make_index_sequence<kLanes<V>>());
  const V z = y + two52;
  const V q = z - two52;
  const V d = y - q;
  const V half = Broadcast<V>(0.5);
  const V one = Broadcast<V>(1.0);
  const auto tieUp = (d == half) & (e > zero);
  const auto tieDown = (d == -half) & (e < zero);
  const V fixed = z + (tieUp ? one : zero) - (tieDown ? one : zero);
  V r = Reinterpret<V>(Reinterpret<I>(fixed) - Reinterpret<I>(two52));
  if constexpr (!kSubnormalsOnly) {
    const V scaled = Reinterpret<V>(Reinterpret<I>(y) - exponent1074);
    r = y >= two52 ? scaled : r;
  }
  return small ? r : plain;
}

// One block's terms in i from `first` to `last` with exact products where a vector reads a tiny
// entry, into `out`: SmallProduct where it applies, else ExactProduct. The block's reads hold their
// tiny entries (in (0, T)) between indices tinyLo and tinyHi, and a vector whose L entries lie
// outside that span reads only zeros and entries >= T, whose products with any p[i] are zero or
// normal: those take the plain multiply, about a third of the products here in long series.
// Likewise the normal ones among the tiny entries lie between normalLo and normalHi, and a vector
// that reads the tiny span but not that one takes the cheaper SmallProduct for subnormals. Which
// vector of a term reads the span changes only every L terms, so the branches predict well. Out of
// line: it runs seldom, and inlined beside the plain loop it would push that loop's accumulators
// out of the registers.
template <typename V>
__attribute__((noinline)) void ExactBlock(const Workspace& w, const double* p, int64_t base,
                                          int64_t first, int64_t last, double* out) {
  constexpr int64_t L = kLanes<V>;
  constexpr int U = kAccumulators;
  int64_t tinyLo = base + kBlock<V>;
  int64_t tinyHi = -1;
  int64_t normalLo = tinyLo;
  int64_t normalHi = -1;
  for (int64_t m = base - last > 0 ? base - last : 0; m < base + kBlock<V> - first; ++m) {
    if (w.P[m] != 0 && w.P[m] < w.tiny) {
      if (tinyLo > m) tinyLo = m;
      tinyHi = m;
      if (w.P[m] >= DBL_MIN) {
        if (normalLo > m) normalLo = m;
        normalHi = m;
      }
    }
  }
  // Whether the vector that reads entries lowest .. lowest + L - 1 meets the tiny span, or the
  // span of the normal ones among them.
  const auto readsTiny = [tinyLo, tinyHi](int64_t lowest) {
    return lowest <= tinyHi && lowest + L > tinyLo;
  };
  const auto readsNormalTiny = [normalLo, normalHi](int64_t lowest) {
    return lowest <= normalHi && lowest + L > normalLo;
  };
  V acc[U] = {};
  for (int32_t r = w.runAt[first]; r < w.runs && w.runFirst[r] <= last; ++r) {
    const int64_t from = w.runFirst[r] > first ? w.runFirst[r] : first;
    const int64_t to = w.runLast[r] < last ? w.runLast[r] : last;
    // Vector v of term i reads entries base + L v - i onwards.
    const double* at = w.P + base - from;
    if constexpr (kFused<V>) {
      if (w.smallProducts) {
        const V tiny = Broadcast<V>(w.tiny);
        for (int64_t i = from; i <= to; ++i, --at) {
          const V weight = Broadcast<V>(p[i]);
          for (int v = 0; v < U; ++v) {
            const V x = Load<V>(at + L * v);
            if (readsNormalTiny(base + L * v - i)) {
              acc[v] = acc[v] + SmallProduct<V, false>(x, weight, tiny);
            } else if (readsTiny(base + L * v - i)) {
              acc[v] = acc[v] + SmallProduct<V, true>(x, weight, tiny);
            } else {
              acc[v] = acc[v] + PlainProduct(x, weight);
            }
          }
        }
        continue;
      }
    }
    for (int64_t i = from; i <= to; ++i, --at) {
      const ExactFactor<V, kFused<V>> weight = PrepareExactFactor<V, kFused<V>>(p[i]);
      const V plainWeight = Broadcast<V>(p[i]);
      for (int v = 0; v < U; ++v) {
        const V x = Load<V>(at + L * v);
        if (readsTiny(base + L * v - i)) {
          acc[v] = acc[v] + ExactProduct<kFused<V>>(x, weight);
        } else {
          acc[v] = acc[v] + PlainProduct(x, plainWeight);
        }
      }
    }
  }
  for (int v = 0; v < U; ++v) Store<V>(out + L * v, acc[v]);
}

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
            PlainTerm<V>(P + base - i, p[i], acc, t, goal);
          }
        } else {
          for (int32_t r = w.runAt[first]; r < w.runs && w.runFirst[r] <= last; ++r) {
            const int64_t from = w.runFirst[r] > first ? w.runFirst[r] : first;
            const int64_t to = w.runLast[r] < last ? w.runLast[r] : last;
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
  if (!MakeWorkspace(dist, B, static_cast<std::size_t>(extra), &w)) return false;
  w.skewedRuns = plan.skewedRuns;
  w.smallProducts = plan.smallProducts;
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
// driver to the kernels of four and eight lanes, the one-table driver to SSE2).
template <typename V>
bool RunPlan(const SeriesPlan& plan, const ScoreDistribution& dist, const LambdaFit& fit,
             const PassObserver* observer, SeriesResult* out) {
  constexpr bool kInterleaves = kLanes<V> >= 4;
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
}  // namespace vardelune
