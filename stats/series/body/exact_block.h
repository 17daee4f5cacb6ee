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

// Whether any lane of a vector comparison holds.
template <typename M>
__attribute__((always_inline)) inline bool AnyLane(M m) {
  bool any = false;
  for (std::size_t l = 0; l < sizeof(M) / sizeof(m[0]); ++l) any = any || m[l] != 0;
  return any;
}

// The terms i = from .. to of one block (entries from `at` = P + base - from on), a run of exact
// terms: probabilities q below kExactTermsBelow, whose products leave the normal range with the
// entries of the tails (a tiny normal q) or with every entry below 1 (a subnormal q). Their runs
// are short (most often a single probability) and seldom. Out of line, as ExactBlock, and the
// block's sums pass through memory (`sums`, one entry per lane): given the accumulators by
// reference, the caller would keep them in memory through its plain loop as well.
//  * A normal q: with Tq = 2^(1 - f), f the exponent field of q (q >= 2^(f - 1023)), an entry that
//    is zero or at least Tq has a zero or normal product with q (at least 2^-1022 exactly, hence
//    also rounded), so a vector whose entries are all such takes the plain multiply and only the
//    others the exact product. f <= 901 (q < 2^-122), so Tq >= 2^-900 is normal.
//  * A subnormal q: the small-entry product with the roles swapped, q as the tiny factor (its bits
//    are the integer m < 2^52 with q = m 2^-1074) and the entry x as the other, which its proof
//    needs in [2^-122, 2^122] (the entries are at most about 1). An entry below 2^-122 gives
//    x q < 2^-1144, below half the least subnormal, so the product is +0 (x is never negative),
//    which is what its lane then adds; it takes the multiply with 1 instead. The product's error
//    comes from one FMA with AVX-512, from Dekker's product elsewhere (SmallProductError): a
//    third of the general exact product's cost without FMA.
//  * Otherwise (no exact term is), the general exact product.
template <typename V>
__attribute__((noinline)) void ExactRunOutOfLine(const double* at, const double* p, int64_t from,
                                                 int64_t to, double* sums) {
  constexpr int64_t L = kLanes<V>;
  constexpr int U = kAccumulators;
  const V zero = {};
  V acc[U];
  for (int v = 0; v < U; ++v) acc[v] = Load<V>(sums + L * v);
  for (int64_t i = from; i <= to; ++i, --at) {
    const double q = p[i];
    if (q < DBL_MIN) {
      const V qs = Broadcast<V>(q);
      const V least = Broadcast<V>(0x1p-122);
      const V one = Broadcast<V>(1.0);
      const V subnormal = Broadcast<V>(DBL_MIN);  // every q here is below: the tiny factor
      for (int v = 0; v < U; ++v) {
        const V x = Load<V>(at + L * v);
        const auto large = x >= least;
        const V r = SmallProduct<V, false, kFused<V>>(qs, large ? x : one, subnormal);
        acc[v] = acc[v] + (large ? r : zero);
      }
      continue;
    }
    const ExactFactor<V, kFused<V>> weight = PrepareExactFactor<V, kFused<V>>(q);
    if (q >= DBL_MIN) {
      const uint64_t f = std::bit_cast<uint64_t>(q) >> 52;
      const V tq = Broadcast<V>(std::bit_cast<double>((1024 - f) << 52));
      const V plainWeight = Broadcast<V>(q);
      for (int v = 0; v < U; ++v) {
        const V x = Load<V>(at + L * v);
        if (AnyLane((x < tq) & (x != zero))) {
          acc[v] = acc[v] + ExactProduct<kFused<V>>(x, weight);
        } else {
          acc[v] = acc[v] + PlainProduct(x, plainWeight);
        }
      }
      continue;
    }
    for (int v = 0; v < U; ++v) {
      acc[v] = acc[v] + ExactProduct<kFused<V>>(Load<V>(at + L * v), weight);
    }
  }
  for (int v = 0; v < U; ++v) Store<V>(sums + L * v, acc[v]);
}

template <typename V, int U>
__attribute__((always_inline)) inline void ExactRun(const double* at, const double* p, int64_t from,
                                                    int64_t to, V (&acc)[U]) {
  constexpr int64_t L = kLanes<V>;
  static_assert(U == kAccumulators);
  double sums[kBlock<V>];
  for (int v = 0; v < U; ++v) Store<V>(sums + L * v, acc[v]);
  ExactRunOutOfLine<V>(at, p, from, to, sums);
  for (int v = 0; v < U; ++v) acc[v] = Load<V>(sums + L * v);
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
    if (w.runExact[r] != 0) {
      ExactRun<V>(at, p, from, to, acc);
      continue;
    }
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

}  // namespace
}  // namespace vardelune::VARDELUNE_SERIES_NAMESPACE
