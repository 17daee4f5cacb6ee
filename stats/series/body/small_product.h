// The small-entry product: the exact product of a tiny table entry and a probability, cheaper than
// the general exact product of exact_product.h for the case that the convolution meets most, with
// its proof. Part of the kernel body (kernel.h): it needs the vector primitives compiled for the
// kernel's target; the product is rounded by one FMA where the kernel's row has fusedErrors, and
// with Dekker's product for its error elsewhere (SmallProductError).
#pragma once

#include <bit>
#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "stats/series/body/vector.h"
#include "stats/series/exact_product.h"
#include "stats/series/plan.h"

namespace vardelune::VARDELUNE_SERIES_NAMESPACE {
namespace {

// Below: the exact product of a table entry and a probability in the blocks that read tiny entries,
// for every kernel whose row allows them (all of them), where every nonzero probability is
// at least 2^-122 (kSmallFrom) and at most 1 (normalised ones are). An entry x below T (the tiny
// bound, then at most 2^-900) is first made exact integer-scaled: xs = x * 2^1074, from the bits of
// a subnormal x (OR them into 2^52 and subtract 2^52: the bits are the integer) or, for a normal
// one, by adding 1074 to its exponent field (its biased exponent is at most 123, so the sum is
// still a normal exponent, and the result the exact product), so xs is 0 or an integer in
// [1, 2^174]. Integer operations are cheaper here than the two multiplies by 2^537 that would do
// the same, and they meet no subnormal. Then y = xs * p rounded is normal (at least p). The product
// wanted is xs * p * 2^-1074 rounded to the double grid:
//  * if y >= 2^52 that is y * 2^-1074 (scaling by a power of two commutes with rounding while the
//    result is normal; a product just below 2^52 that y rounds up to it gives 2^-1022 either
//    way), done by subtracting 1074 from y's exponent field (y < 2^175, so the biased exponent
//    left is 1 to 123: normal, and exact);
//  * else xs * p < 2^52 (rounding is monotonic), the result is subnormal (or 2^-1022 after
//    rounding) and its bits are the integer nearest to xs * p, ties to even: those of z - 2^52
//    as integers, where z is xs * p + 2^52 rounded to the integers, ties to even (z lies in
//    [2^52, 2^53]; z = 2^53 gives the integer 2^52, the bits of 2^-1022, right when the product
//    rounds up to it).
// z takes one FMA where the kernel has one: xs * p + 2^52 with a single rounding, and in
// [2^52, 2^53) the doubles are the integers, so that rounding is the one wanted (and the sum's even
// last bit is the integer's). This is not a multiply-add of the series contracted: it is how this
// one product is rounded, and its result is the IEEE product's bits, as the plain path's multiply
// gives them; the sum it goes into is added on its own. Without FMA, z = y + 2^52 rounds y instead
// of xs * p: the same integer unless y lies exactly half-way between two integers while y's error
// e = xs * p - y is not zero. The integers' midpoints lie on y's grid (y < 2^52), so only y landing
// on one can round the other way, and then the sign of e decides; e (SmallProductError) is exact,
// and normal or zero: a multiple of ulp(p) >= 2^-174. z - 2^52 is exact either way.
// Entries at least T (or zero) take the plain multiply, whose result is then normal (or zero).
// With kSubnormalsOnly the caller knows that every entry below T is subnormal (or zero): xs then
// comes from the bits alone, and since p <= 1 the product is at most x < 2^-1022, so y <= xs
// < 2^52 and the result is always the one built from the bits. That saves seven of the sixteen
// operations with FMA (y is then not needed), six of about two dozen without, and most tiny entries
// are subnormal (T is at most 2^-900, and the subnormals take 52 of the 62 or more binades below
// it).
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

// a * b + c in every lane, with one rounding: exact_product::FusedSum, written as one expression
// over the lanes. FusedSum's loop of lane stores, called here instead, gave ExactRunOutOfLine of
// avx2fma a stack frame 96 bytes larger and 10 more instructions.
template <typename V, std::size_t... I>
__attribute__((always_inline)) inline V FusedLanes(V a, V b, V c, std::index_sequence<I...>) {
  return V{__builtin_fma(a[I], b[I], c[I])...};
}

// The error of y = a * b rounded, exactly, for the kernels without FMA: Dekker's product from
// Veltkamp's splits, whose every operand and result is normal or zero here: a is 0 or an integer in
// [1, 2^174], b in [2^-122, 2^122], so the split products are 0 or at least 2^-174 and the halves'
// products at most about 2^300.
template <typename V>
__attribute__((always_inline)) inline V SmallProductError(V a, V b, V y) {
  V ahi, alo, bhi, blo;
  exact_product::Split(a, &ahi, &alo);
  exact_product::Split(b, &bhi, &blo);
  return exact_product::DekkerError(y, ahi, alo, bhi, blo);
}

template <typename V, bool kSubnormalsOnly, bool kFma = true>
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
  V z;
  if constexpr (kFma) {
    z = FusedLanes(xs, p, two52, std::make_index_sequence<kLanes<V>>());
  } else {
    z = y + two52;
    const V d = y - (z - two52);
    const V half = Broadcast<V>(0.5);
    // Where y is a midpoint between integers the sign of its error decides which way it rounds:
    // about one lane in fifty in long series, so Dekker's product is formed only for a vector
    // that holds one.
    if (__builtin_expect(AnyLane((d == half) | (d == -half)), 0)) {
      const V e = SmallProductError(xs, p, y);
      const V one = Broadcast<V>(1.0);
      const auto up = (d == half) & (e > zero);
      const auto down = (d == -half) & (e < zero);
      z = z + (up ? one : zero) - (down ? one : zero);
    }
  }
  V r = Reinterpret<V>(Reinterpret<I>(z) - Reinterpret<I>(two52));
  if constexpr (!kSubnormalsOnly) {
    const V scaled = Reinterpret<V>(Reinterpret<I>(y) - exponent1074);
    r = y >= two52 ? scaled : r;
  }
  return small ? r : plain;
}

}  // namespace
}  // namespace vardelune::VARDELUNE_SERIES_NAMESPACE
