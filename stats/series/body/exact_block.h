// The blocks of the convolution that read tiny entries: their terms with exact products where a
// vector reads a tiny entry, the plain multiply elsewhere. Part of the kernel body
// (kernel.h).
#pragma once

#include <bit>
#include <cfloat>
#include <cstddef>
#include <cstdint>

#include "stats/series/body/small_product.h"
#include "stats/series/body/vector.h"
#include "stats/series/body/workspace.h"
#include "stats/series/exact_product.h"

namespace vardelune::VARDELUNE_SERIES_NAMESPACE {
namespace {

// The exact terms: a probability q below kExactTermsBelow, whose products leave the normal range
// with the entries of the tails (a tiny normal q) or with every entry below 1 (a subnormal q).
// Most of their products are nonetheless easy, and a lane takes the exact product only where its
// entry x lies in [zeroBelow, plainFrom) and its sum acc (the terms before this one) is below
// 2^-967 or x is at least ignorableBelow:
//  * x < zeroBelow: x q < 2^-1075, half the least subnormal, so the product rounds to +0 (x is
//    never negative), and acc + 0 is acc (acc is never -0).
//  * x >= plainFrom: x q is normal (or infinite), and the plain multiply gives it.
//  * x < ignorableBelow and acc >= 2^-967: x q < 2^-1021, so the product r <= 2^-1021 (rounding is
//    monotonic), while ulp(acc) / 2 >= 2^-1020 (+infinity included): acc + r rounds to acc.
// The bounds, with f the exponent field of q:
//  * A normal q, 2^(f - 1023) <= q < 2^(f - 1022): zeroBelow = 2^(-53 - f) and ignorableBelow =
//    plainFrom = 2^(1 - f) (then x q >= 2^-1022 exactly, hence also rounded). f <= 901
//    (q < 2^-122), so both are normal.
//  * A subnormal q, whose bits are the integer m < 2^k (k <= 52), q = m 2^-1074: zeroBelow =
//    2^(-k-1) (x m < 1/2 rounds to 0, a tie included), ignorableBelow = 2 (q < 2^-1022) and
//    plainFrom = +infinity, whose product with q is itself: no multiply takes a subnormal q.
struct ExactTermBounds {
  double zeroBelow;
  double ignorableBelow;
  double plainFrom;
};

inline ExactTermBounds BoundsOfExactTerm(double q) {
  const uint64_t bits = std::bit_cast<uint64_t>(q);
  if (q < DBL_MIN) {
    const int k = 64 - std::countl_zero(bits);
    return {std::bit_cast<double>(uint64_t(1022 - k) << 52), 2.0, HUGE_VAL};
  }
  const uint64_t f = bits >> 52;
  const double plain = std::bit_cast<double>((1024 - f) << 52);
  return {std::bit_cast<double>((970 - f) << 52), plain, plain};
}

// Whether a term reads an entry in [zeroBelow, plainFrom) in any of its U vectors (from `at`).
template <typename V>
__attribute__((always_inline)) inline bool ReadsBetween(const double* at, V zeroBelow,
                                                        V plainFrom) {
  constexpr int64_t L = kLanes<V>;
  const V zero = {};
  decltype(zero < zero) any = {};
  for (int v = 0; v < kAccumulators; ++v) {
    const V x = Load<V>(at + L * v);
    any = any | ((x >= zeroBelow) & (x < plainFrom));
  }
  return AnyLane(any);
}

// acc + x q for a vector none of whose lanes needs the exact product: +0 below plainFrom (where
// the product is +0 or left out by the sum), the plain product from it on.
template <typename V>
__attribute__((always_inline)) inline V AddEasyProducts(V acc, V x, double q, V plainFrom) {
  const V zero = {};
  if (q < DBL_MIN) return acc + (x >= plainFrom ? x : zero);
  return acc + PlainProduct(x >= plainFrom ? x : zero, Broadcast<V>(q));
}

// The exact terms i = from .. to of one block (entries from `at` = P + base - from on), into
// `sums` (one entry per lane). Their runs are short (most often a single probability) and seldom.
// Out of line, as ExactBlock, and the block's sums pass through memory: given the accumulators
// by reference, the caller would keep them in memory through its plain loop as well (and inlined
// there, even the test below cost the plain loop of AVX2 its registers). In long series most
// terms read no entry in [zeroBelow, plainFrom), and all their vectors take AddEasyProducts; the
// others test each vector with its sums, and those where some lane needs it take the exact
// product:
//  * A normal q: the general exact product.
//  * A subnormal q: the small-entry product with the roles swapped, q as the tiny factor (its bits
//    are the integer m) and the entry x as the other, which its proof needs in [2^-122, 2^122]
//    (the entries are at most about 1; those below zeroBelow >= 2^-53 take the multiply with 1
//    instead, and add +0). The product is rounded by one FMA in the kernels whose row takes one
//    (fusedErrors in stats/kernel_table.h), with Dekker's product for its error elsewhere
//    (SmallProductError): a third of the general exact product's cost without FMA.
template <typename V>
__attribute__((noinline)) void ExactRunOutOfLine(const double* at, const double* p, int64_t from,
                                                 int64_t to, double* sums) {
  constexpr int64_t L = kLanes<V>;
  constexpr int U = kAccumulators;
  const V zero = {};
  const V sumIgnores = Broadcast<V>(0x1p-967);  // ulp / 2 of a sum this large is >= 2^-1020
  V acc[U];
  for (int v = 0; v < U; ++v) acc[v] = Load<V>(sums + L * v);
  for (int64_t i = from; i <= to; ++i, --at) {
    const double q = p[i];
    const ExactTermBounds b = BoundsOfExactTerm(q);
    const V zeroBelow = Broadcast<V>(b.zeroBelow);
    const V ignorableBelow = Broadcast<V>(b.ignorableBelow);
    const V plainFrom = Broadcast<V>(b.plainFrom);
    const bool someExact = ReadsBetween(at, zeroBelow, plainFrom);
    for (int v = 0; v < U; ++v) {
      const V x = Load<V>(at + L * v);
      if (!someExact || !AnyLane((x >= zeroBelow) & (x < plainFrom) &
                                 ~((acc[v] >= sumIgnores) & (x < ignorableBelow)))) {
        acc[v] = AddEasyProducts(acc[v], x, q, plainFrom);
      } else if (q < DBL_MIN) {
        const auto large = x >= zeroBelow;
        const V one = Broadcast<V>(1.0);
        const V subnormal = Broadcast<V>(DBL_MIN);  // every q here is below: the tiny factor
        const V r = SmallProduct<V, false, kFused<V>>(Broadcast<V>(q), large ? x : one, subnormal);
        acc[v] = acc[v] + (large ? r : zero);
      } else {
        acc[v] = acc[v] + ExactProduct<kFused<V>>(x, PrepareExactFactor<V, kFused<V>>(q));
      }
    }
  }
  for (int v = 0; v < U; ++v) Store<V>(sums + L * v, acc[v]);
}

// The exact terms i = from .. to of one block into acc. With AVX-512 the test whether a term reads
// an entry in [zeroBelow, plainFrom) runs here first, and only those that do leave the plain loop:
// its 32 registers hold the accumulators beside the test. With 16 (AVX2, SSE2) the plain loop
// around then lost registers to it and ran 6 % slower on schemes without exact terms, so there
// the whole run goes out of line.
template <typename V, int U>
__attribute__((always_inline)) inline void ExactRun(const double* at, const double* p, int64_t from,
                                                    int64_t to, V (&acc)[U]) {
  constexpr int64_t L = kLanes<V>;
  static_assert(U == kAccumulators);
  double sums[kBlock<V>];
  if constexpr (L == 8) {
    for (int64_t i = from; i <= to; ++i, --at) {
      const double q = p[i];
      const ExactTermBounds b = BoundsOfExactTerm(q);
      const V plainFrom = Broadcast<V>(b.plainFrom);
      if (__builtin_expect(ReadsBetween(at, Broadcast<V>(b.zeroBelow), plainFrom), 0)) {
        for (int v = 0; v < U; ++v) Store<V>(sums + L * v, acc[v]);
        ExactRunOutOfLine<V>(at, p, i, i, sums);
        for (int v = 0; v < U; ++v) acc[v] = Load<V>(sums + L * v);
        continue;
      }
      for (int v = 0; v < U; ++v) {
        acc[v] = AddEasyProducts(acc[v], Load<V>(at + L * v), q, plainFrom);
      }
    }
  } else {
    for (int v = 0; v < U; ++v) Store<V>(sums + L * v, acc[v]);
    ExactRunOutOfLine<V>(at, p, from, to, sums);
    for (int v = 0; v < U; ++v) acc[v] = Load<V>(sums + L * v);
  }
}

// Runs of at least this many terms take the small-entry products vector by vector (see ExactBlock).
constexpr int64_t kSegmentsFrom = 8;

// The terms i = from .. to of one vector whose entries for term i start at entries - i, into acc,
// with the plain multiply; returns the next i (from when the range is empty).
template <typename V>
__attribute__((always_inline)) inline int64_t PlainTerms(V& acc, const double* entries,
                                                         const double* p, int64_t from,
                                                         int64_t to) {
  int64_t i = from;
  for (; i <= to; ++i) acc = acc + PlainProduct(Load<V>(entries - i), Broadcast<V>(p[i]));
  return i;
}

// As PlainTerms, with the small-entry product.
template <typename V, bool kSubnormalsOnly>
__attribute__((always_inline)) inline int64_t SmallTerms(V& acc, const double* entries,
                                                         const double* p, int64_t from, int64_t to,
                                                         V tiny) {
  int64_t i = from;
  for (; i <= to; ++i) {
    acc = acc + SmallProduct<V, kSubnormalsOnly, kFused<V>>(Load<V>(entries - i),
                                                            Broadcast<V>(p[i]), tiny);
  }
  return i;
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
  constexpr int64_t B = kBlock<V>;
  int64_t tinyLo = base + B;
  int64_t tinyHi = -1;
  int64_t normalLo = tinyLo;
  int64_t normalHi = -1;
  // The reads m in [lowest, highest), searched only in the last pass's blocks that hold a tiny
  // entry (by the counts of tinyBefore; the blocks from previousBlocks on hold none), and by the
  // entries' bits: an entry is +0 or positive, so its bits order as its values, and the test
  // reads no subnormal as a double. Bits 1 .. tiny - 1 are the tiny entries, those from DBL_MIN's
  // up the normal ones.
  const int64_t lowest = base - last > 0 ? base - last : 0;
  const int64_t highest = base + B - first;
  const int32_t* const tinyBefore = w.tinyBefore;
  const int64_t fromBlock = lowest / B;
  const int64_t toBlock =
      (highest - 1) / B + 1 < w.previousBlocks ? (highest - 1) / B + 1 : w.previousBlocks;
  const uint64_t tinyBits = std::bit_cast<uint64_t>(w.tiny);
  const uint64_t normalBits = std::bit_cast<uint64_t>(DBL_MIN);
  for (int64_t k = fromBlock; k < toBlock; ++k) {
    if (tinyBefore[k] == tinyBefore[k + 1]) continue;
    const int64_t to = highest < (k + 1) * B ? highest : (k + 1) * B;
    for (int64_t m = lowest > k * B ? lowest : k * B; m < to; ++m) {
      const uint64_t bits = std::bit_cast<uint64_t>(w.P[m]);
      if (bits - 1 < tinyBits - 1) {
        if (tinyLo > m) tinyLo = m;
        tinyHi = m;
        if (bits >= normalBits) {
          if (normalLo > m) normalLo = m;
          normalHi = m;
        }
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
  const V tiny = Broadcast<V>(w.tiny);
  V acc[U] = {};
  for (int32_t r = w.runAt[first]; r < w.runs && w.runFirst[r] <= last; ++r) {
    const int64_t from = w.runFirst[r] > first ? w.runFirst[r] : first;
    const int64_t to = w.runLast[r] < last ? w.runLast[r] : last;
    // Vector v of term i reads entries base + L v - i onwards.
    const double* at = w.P + base - from;
    if (w.runExact[r] != 0) {
      ExactRun<V>(at, p, from, to, acc);
      continue;
    }
    if (w.smallProducts && to - from < kSegmentsFrom) {
      for (int64_t i = from; i <= to; ++i, --at) {
        const V weight = Broadcast<V>(p[i]);
        for (int v = 0; v < U; ++v) {
          const V x = Load<V>(at + L * v);
          if (readsNormalTiny(base + L * v - i)) {
            acc[v] = acc[v] + SmallProduct<V, false, kFused<V>>(x, weight, tiny);
          } else if (readsTiny(base + L * v - i)) {
            acc[v] = acc[v] + SmallProduct<V, true, kFused<V>>(x, weight, tiny);
          } else {
            acc[v] = acc[v] + PlainProduct(x, weight);
          }
        }
      }
      continue;
    }
    if (w.smallProducts) {
      for (int v = 0; v < U; ++v) {
        // Vector v of term i reads entries top - i onwards: the tiny span for i in
        // [top - tinyHi, top - tinyLo + L - 1], and inside that the span of the normal tiny ones
        // for i in [top - normalHi, top - normalLo + L - 1] (an empty span gives an empty range).
        // So its terms fall in at most five ranges of i, plain, subnormal, normal, subnormal and
        // plain, each a loop of its own. Each lane still adds its terms in ascending i.
        const int64_t top = base + L * v;
        const double* const entries = w.P + top;
        const auto upTo = [to](int64_t end) { return end < to ? end : to; };
        const int64_t tinyEnd = top - tinyLo + L - 1;  // the last term that reads the tiny span
        V a = acc[v];
        int64_t i = from;
        i = PlainTerms(a, entries, p, i, upTo(top - tinyHi - 1));
        i = SmallTerms<V, true>(a, entries, p, i,
                                upTo(top - normalHi - 1 < tinyEnd ? top - normalHi - 1 : tinyEnd),
                                tiny);
        i = SmallTerms<V, false>(a, entries, p, i, upTo(top - normalLo + L - 1), tiny);
        i = SmallTerms<V, true>(a, entries, p, i, upTo(tinyEnd), tiny);
        PlainTerms(a, entries, p, i, to);
        acc[v] = a;
      }
      continue;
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

}  // namespace
}  // namespace vardelune::VARDELUNE_SERIES_NAMESPACE
