// Products that may meet a subnormal, formed without a subnormal multiply.
//
// On some cores (Intel's, among them) a floating-point multiply that takes a subnormal operand or
// gives a subnormal result leaves the fast path for a microcode assist of about a hundred cycles,
// while additions with subnormals and integer operations on the bits cost nothing extra. Flushing
// subnormals to zero would change the bits, so the products that may meet one are formed here from
// normal multiplies, additions and integer operations, giving exactly the IEEE product rounded to
// nearest even, the bits the hardware multiply gives.
//
// The products are header-only and always inlined: they must compile into whichever target
// ("avx2", "avx512f", ...) the calling function has; a helper that is not inlined would be compiled
// for the baseline instruction set. Call them, as the kernels do, from templates without a target
// attribute that are inlined into the one function that has it: clang rejects vector arguments
// passed between functions whose vector features differ, and so compiles this header inside the
// kernel's target region (stats/series/target.h). Three functions are plain inline functions,
// not always inlined: IsAssistedProduct and ReportAssistedProduct, for the checked build, and
// ProductNearSubnormals, the uncommon operands of the scalar Product. A kernel compiles this
// header inside its own namespace, so that none of them is a symbol that code compiled for
// different targets shares (the linker would keep one copy for all). The translation unit must be
// compiled with -ffp-contract=off (the whole project is): the exact-error formulas need every
// product and sum rounded on its own.
//
// Interface (V is double or a GCC vector of doubles of 8, 16, 32 or 64 bytes; lane by lane):
//   ExactProduct<kFma>(a, b)  a * b for finite a and b of any sign, subnormal operands, subnormal
//                             or zero results and overflow to infinity included. NaN and infinite
//                             operands are not supported (their lanes come out wrong): callers
//                             send those to the plain multiply. kFma = true rounds a subnormal
//                             result with one FMA (step 4) and uses it for nothing else; it pays
//                             only where the caller's target has FMA (elsewhere each lane calls
//                             libm's fma: exact, but slow).
//   ExactFactor<V, kFma> f = PrepareExactFactor<V, kFma>(b), then ExactProduct<kFma>(a, f)
//                             the same product, b's decomposition (and split) done once for many
//                             products, b in every lane: a fifth to a quarter cheaper.
//   PlainProduct(a, b)        the plain multiply, for the places known never to meet a subnormal.
//                             Compiled with VARDELUNE_CHECK_PRODUCTS defined, it aborts with a
//                             message naming the operands if a lane's operand is subnormal or its
//                             exact product lies below 2^-1022 (see IsAssistedProduct).
//   Product(a, b)             for scalar code whose operands are only sometimes tiny: one test on
//                             the exponents picks PlainProduct or ExactProduct (any operands).
//   SmallProduct              (body/small_product.h, with its proof) the cheaper special case of
//                             a tiny table entry times a probability, for the convolution of
//                             every kernel. It sits apart because it is built on the
//                             kernels' vector primitives, which must be compiled inside the
//                             kernel's target region.
//
// How the product is formed, and why it is exact (every step below is exact unless it says
// "rounded"):
//
//  1. Decomposition. Each operand v becomes v = t * 2^s with t a normal double or zero:
//     if v is normal, t = 1.f is v's significand (its fraction bits under the exponent field of
//     1.0) and s = field - 1023. If v is subnormal or zero, its bits are the integer m with
//     v = m * 2^-1074; the same fraction bits under the exponent field of 1.0 are the double
//     1 + m * 2^-52, and subtracting 1 leaves t = m * 2^-52 exactly (both operands lie in [1, 2),
//     so the difference is exact), with s = -1022. So t is 0 or lies in [2^-52, 2), and
//     E = sa + sb below is at least -2044.
//  2. x = ta * tb, rounded, is 0 or a normal number in [2^-104, 4); its exact rounding error e
//     (ta * tb = x + e exactly, |e| <= ulp(x) / 2) comes from Dekker's product with Veltkamp's
//     split, every operand and result of which is normal (or zero) at these magnitudes (with FMA,
//     step 4 needs no e). The true product is a * b = (x + e) * 2^E with E = sa + sb.
//  3. Normal result. The exponent field the result would have is fR = field(x) + E. If fR >= 1,
//     x * 2^E is normal and, scaling by a power of two commuting with rounding, it is the product
//     rounded with an unbounded exponent range. That is also the IEEE result: it differs only when
//     the true product lies below 2^-1022, and then x * 2^E can be at least 2^-1022 only by being
//     2^-1022 itself, the true product lying within 2^-1076 of it, which the subnormal grid
//     (spacing 2^-1074) also rounds to 2^-1022. Its bits are x's with E added to the exponent
//     field. fR >= 2047 means the product rounded with an unbounded exponent is at least 2^1024:
//     the IEEE result is infinity.
//  4. Subnormal result (fR <= 0, x * 2^E < 2^-1022). The result is n * 2^-1074 with
//     n = the integer nearest to (x + e) / g, ties to even, g = 2^(-1074 - E); n runs from 0 to
//     2^52, and its bits are n's (2^52 encodes 2^-1022, right when the product rounds up to it).
//     Since x < 2^52 g, ulp(x) <= 2^-52 x < g, so g >= 2 ulp(x). With C = 2^52 g, x < C and
//     x + C lies in [C, 2C], where the spacing of doubles is g: the add rounds x to the grid of g,
//     ties to even, and bits(x + C) - bits(C) is that multiple of g, as the integer n0 (the
//     parity of n0 is that of x + C's last bit; x + C = 2C gives bits(C) + 2^52, n0 = 2^52).
//     n0 is n except in one case. The midpoints between the points of the grid of g are odd
//     multiples of g / 2, which is a multiple of ulp(x), so every midpoint lies on the grid of
//     x's binade (or below it, on a multiple of ulp(x)). If x is not a midpoint, it is at least
//     ulp(x) away from every midpoint, and x + e (|e| <= ulp(x) / 2) lies strictly on the same
//     side of each: it rounds as x does, n = n0. If x is a midpoint, the add broke the tie to
//     even; that is right when e = 0, and when e != 0 the true value lies off the midpoint on
//     e's side and rounds that way: n = n0 + 1 if x was rounded down and e > 0, n0 - 1 if x was
//     rounded up and e < 0. x is a midpoint exactly when d = x - ((x + C) - C), which is exact
//     (a multiple of ulp(x) no larger than g / 2, and smaller than x unless the rounded value
//     is 0), has |d| = g / 2; the sign of d says which way x was rounded.
//     With FMA, n comes from one rounding instead: x < C implies ta * tb < C (rounding is
//     monotonic, C a double), so ta * tb + C lies in [C, 2C], and the FMA rounds it once to the
//     grid of g, ties to even: bits(fma(ta, tb, C)) - bits(C) is n itself.
//  5. Very small products and zeros need no case of their own. E >= -2044 keeps C = 2^(-1022-E)
//     at most 2^1022, representable. If fR <= -53, x * 2^E < 2^(fR - 1022) <= 2^-1075, half the
//     smallest subnormal, so the result is zero, and step 4 gives it: x < g / 2, so n0 = 0 and
//     x is no midpoint (with FMA, ta * tb < g / 2 as well). A zero operand gives x = 0 and e = 0;
//     step 3 must not take it (fR may be 1 there, when the other operand is 2^1023 or more), and
//     step 4 gives n = 0. The sign of every result, zero included, is the exclusive or of the
//     operands' signs.
//
// No multiply in all this takes or gives a subnormal: its operands are t values, their split
// halves and the split constant 2^27 + 1, all normal or zero; its results are zero or at least
// 2^-208 in magnitude (ulp(ta) * ulp(tb)). The steps that work on lanes whose result goes the other
// way (step 4 on a normal result) are additions and integer operations only, whatever values they
// meet, or the FMA, which meets no subnormal in any lane (see Assemble).
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#ifdef VARDELUNE_CHECK_PRODUCTS
#include <cstdio>
#include <cstdlib>
#endif

namespace vardelune {
// In a kernel's body, inside the kernel's namespace (stats/series/target.h says why).
#ifdef VARDELUNE_SERIES_NAMESPACE
namespace VARDELUNE_SERIES_NAMESPACE {
#endif
namespace exact_product {

// The double, signed and unsigned 64-bit lane vectors of a vector size; a plain double is handled
// as a vector of one lane, so that one body serves every width.
template <std::size_t Bytes>
struct Lanes;
template <>
struct Lanes<8> {
  typedef double D __attribute__((vector_size(8)));
  typedef int64_t S __attribute__((vector_size(8)));
  typedef uint64_t U __attribute__((vector_size(8)));
};
template <>
struct Lanes<16> {
  typedef double D __attribute__((vector_size(16)));
  typedef int64_t S __attribute__((vector_size(16)));
  typedef uint64_t U __attribute__((vector_size(16)));
};
template <>
struct Lanes<32> {
  typedef double D __attribute__((vector_size(32)));
  typedef int64_t S __attribute__((vector_size(32)));
  typedef uint64_t U __attribute__((vector_size(32)));
};
template <>
struct Lanes<64> {
  typedef double D __attribute__((vector_size(64)));
  typedef int64_t S __attribute__((vector_size(64)));
  typedef uint64_t U __attribute__((vector_size(64)));
};

inline constexpr uint64_t kSign = 0x8000000000000000;
inline constexpr uint64_t kField = 0x7FF0000000000000;
inline constexpr uint64_t kFraction = 0x000FFFFFFFFFFFFF;
inline constexpr uint64_t kOne = 0x3FF0000000000000;  // bits of 1.0
inline constexpr uint64_t kInfinity = 0x7FF0000000000000;

// Every condition below is a lane mask, all ones or zero. For 512-bit vectors GCC 12 scalarises
// comparisons written outside an avx512f function (their mask type is fixed before inlining), so
// there each mask is the sign of a difference, spread by an arithmetic shift; elsewhere it is the
// comparison itself, one instruction.
//
// One-lane vectors (the scalar products) take the shifts on aarch64 too: GCC 12 for aarch64
// (12.2, Debian's g++-aarch64-linux-gnu; later releases not checked) miscompiles a one-lane int64
// vector comparison that feeds an & or a ?: with another one, such as `tie & toward` in Assemble,
// at -O1 and above. It folds both into one scalar compare and sets the result to 1 (cset) where
// the mask needs all ones, so the tie correction added 1 bit instead of 2d, and scalar products at
// subnormal ties broken by the exact error came out one ulp off. Two lanes and clang are not
// affected. ExactProductCases.ScalarTiesBrokenByTheError fails on the miscompiled form.
template <typename S>
inline constexpr bool kShiftMasks = sizeof(S) == 64
#if defined(__aarch64__) && defined(__GNUC__) && !defined(__clang__)
                                    || sizeof(S) == 8
#endif
    ;

// All ones in the lanes where a < b; a - b must not overflow.
template <typename S>
__attribute__((always_inline)) inline S Less(S a, S b) {
  if constexpr (kShiftMasks<S>) {
    return (a - b) >> 63;
  } else {
    return a < b;
  }
}

// All ones in the lanes where a == b, of those where a ^ b < 2^63.
template <typename S, typename U>
__attribute__((always_inline)) inline S Equal(U a, U b) {
  if constexpr (kShiftMasks<S>) {
    return (S)((a ^ b) - 1) >> 63;
  } else {
    return (S)a == (S)b;
  }
}

// All ones in the lanes where v == 0, for v >= 0.
template <typename S>
__attribute__((always_inline)) inline S Zero(S v) {
  if constexpr (kShiftMasks<S>) {
    return (v - 1) >> 63;
  } else {
    return v == 0;
  }
}

// All ones in the lanes where v > 0 as a signed number.
template <typename S, typename U>
__attribute__((always_inline)) inline S Positive(U v) {
  if constexpr (kShiftMasks<S>) {
    return ~((S)(v | (v - 1)) >> 63);  // v - 1 wraps only at v = 0, where v | (v - 1) < 0 too
  } else {
    return (S)v > 0;
  }
}

// Lanes of `yes` where the mask is all ones, of `no` where it is zero.
template <typename S, typename U>
__attribute__((always_inline)) inline U Select(S mask, U yes, U no) {
  if constexpr (kShiftMasks<S>) {
    return (yes & (U)mask) | (no & ~(U)mask);
  } else {
    return mask ? yes : no;  // one blend
  }
}

// Step 1: v = t * 2^s, t normal in [1, 2) or, for subnormal v, m * 2^-52; zero for zero.
template <typename D, typename S, typename U>
struct Parts {
  D t;
  S s;
  U sign;
};

template <typename D, typename S, typename U>
__attribute__((always_inline)) inline Parts<D, S, U> Decompose(D v) {
  const U bits = (U)v;
  const U field = bits & kField;
  const S tiny = Zero((S)field);  // v is subnormal or zero
  const D t = (D)((bits & kFraction) | kOne) - (D)((U)tiny & kOne);
  const S s = (S)(field >> 52) - tiny - 1023;  // a tiny lane counts as field 1
  return {t, s, bits & kSign};
}

// Veltkamp's split: v = hi + lo exactly, each half of at most 26 significant bits.
template <typename D>
__attribute__((always_inline)) inline void Split(D v, D* hi, D* lo) {
  const D c = v * 134217729.0;  // 2^27 + 1
  *hi = c - (c - v);
  *lo = v - *hi;
}

// Step 4 with FMA: ta * tb + C with one rounding. Lane by lane through the generic builtin rather
// than an intrinsic, which would need the target attribute on every function between here and the
// caller; inlined into a function whose target has FMA, each lane becomes one fused multiply-add
// (and the lanes one vector instruction), elsewhere a call to libm's fma, exact as well but slow.
template <typename D>
__attribute__((always_inline)) inline D FusedSum(D ta, D tb, D c) {
  D r;
  for (std::size_t i = 0; i < sizeof(D) / sizeof(double); ++i) {
    r[i] = __builtin_fma(ta[i], tb[i], c[i]);
  }
  return r;
}

// Dekker's exact product error from the split halves.
template <typename D>
__attribute__((always_inline)) inline D DekkerError(D x, D ahi, D alo, D bhi, D blo) {
  return alo * blo - (((x - ahi * bhi) - alo * bhi) - ahi * blo);
}

// Steps 3 to 5, from x = ta * tb rounded, E = sa + sb and the result's sign, and for step 4 either
// (kFma) ta and tb, or x's exact error e. Both results are formed in every lane and the right one
// chosen; without FMA the subnormal one is built from additions and integer operations only, so
// whatever it meets in a lane whose result is normal (C there may be anything: no multiply sees
// it) costs nothing. The FMA meets no subnormal either: C has no fraction bits, so it is 0, a
// power of two or infinite; ta * tb is 0 or a multiple of 2^-104 (ta and tb are multiples of
// 2^-52) at least 2^-104, so the exact ta * tb + C is 0, C, infinite or at least 2^-105 in
// magnitude.
template <bool kFma, typename D, typename S, typename U>
__attribute__((always_inline)) inline D Assemble(D x, D ta, D tb, D e, S E, U sign) {
  const U xbits = (U)x;
  const S fx = (S)(xbits >> 52);
  const S fR = fx + E;
  const U scaled = xbits + ((U)E << 52);

  const U cbits = (U)(1 - E) << 52;  // C = 2^52 g with g = 2^(-1074 - E); E >= -2044
  const D C = (D)cbits;
  D fixed;
  if constexpr (kFma) {
    fixed = FusedSum(ta, tb, C);
  } else {
    const D s = x + C;
    const D d = x - (s - C);
    const U half = cbits - (uint64_t{53} << 52);  // g / 2
    const S tie = Equal<S>((U)d & ~kSign, half);  // |d| = g / 2 (both below 2^63 where it counts)
    const S toward = Positive<S>((U)e ^ ((U)d & kSign));  // e != 0, on the side of d
    // At a tie that e breaks the other way, the other neighbour r + 2d: C + r + 2d is exact too.
    fixed = s + (D)((U)(d + d) & (U)(tie & toward));
  }
  const U n = (U)fixed - cbits;

  U r = Select(Less(S{}, fR), scaled, n);                // fR > 0: normal
  r = Select(Less(S{} + 2046, fR), U{} + kInfinity, r);  // overflow
  r = r & ~(U)Zero(fx);  // x = 0 (a zero operand), where fR may be 1
  return (D)(r | sign);
}

// One operand, decomposed (step 1) and, for Dekker's product, split.
template <bool kFma, typename D, typename S, typename U>
struct Factor {
  Parts<D, S, U> parts;
  D hi, lo;
};

template <bool kFma, typename D, typename S, typename U>
__attribute__((always_inline)) inline Factor<kFma, D, S, U> Prepare(D v) {
  Factor<kFma, D, S, U> f;
  f.parts = Decompose<D, S, U>(v);
  if constexpr (!kFma) Split(f.parts.t, &f.hi, &f.lo);
  return f;
}

template <bool kFma, typename D, typename S, typename U>
__attribute__((always_inline)) inline D Product(const Factor<kFma, D, S, U>& a,
                                                const Factor<kFma, D, S, U>& b) {
  const D x = a.parts.t * b.parts.t;
  D e = {};
  if constexpr (!kFma) e = DekkerError(x, a.hi, a.lo, b.hi, b.lo);
  return Assemble<kFma>(x, a.parts.t, b.parts.t, e, a.parts.s + b.parts.s,
                        a.parts.sign ^ b.parts.sign);
}

// The lane vectors a V works in: V's own, or those of one lane for a plain double.
template <typename V>
using Work = std::conditional_t<std::is_same_v<V, double>, Lanes<8>, Lanes<sizeof(V)>>;

template <bool kFma, typename V>
using WorkFactor = Factor<kFma, typename Work<V>::D, typename Work<V>::S, typename Work<V>::U>;

template <bool kFma, typename V>
__attribute__((always_inline)) inline WorkFactor<kFma, V> PrepareLanes(V v) {
  using L = Work<V>;
  if constexpr (std::is_same_v<V, double>) {
    return Prepare<kFma, typename L::D, typename L::S, typename L::U>(typename L::D{v});
  } else {
    return Prepare<kFma, typename L::D, typename L::S, typename L::U>((typename L::D)v);
  }
}

template <typename V, typename D>
__attribute__((always_inline)) inline V FromLanes(D v) {
  if constexpr (std::is_same_v<V, double>) {
    return v[0];
  } else {
    return (V)v;
  }
}

// Whether the hardware multiply a * b may need an assist: an operand is subnormal, or the exact
// product is not zero and lies below 2^-1022, whether it then rounds to a subnormal, to zero or up
// to 2^-1022 (on the Intel core measured, all three take the assist near the subnormal range; only
// products far below it run at full speed, but how far differs between cores). Exact, from the
// integer significands; for the checked build and the tests.
inline bool IsAssistedProduct(double a, double b) {
  uint64_t ua, ub;
  std::memcpy(&ua, &a, sizeof ua);
  std::memcpy(&ub, &b, sizeof ub);
  ua &= ~kSign;
  ub &= ~kSign;
  if ((ua != 0 && ua < (uint64_t{1} << 52)) || (ub != 0 && ub < (uint64_t{1} << 52))) return true;
  if (ua == 0 || ub == 0) return false;
  // Both normal: |a| = ma * 2^(fa - 1075) with the integer significand ma in [2^52, 2^53).
  const uint64_t ma = (ua & kFraction) | uint64_t{1} << 52;
  const uint64_t mb = (ub & kFraction) | uint64_t{1} << 52;
  const unsigned __int128 m = static_cast<unsigned __int128>(ma) * mb;
  const int top = m >> 105 ? 105 : 104;  // m lies in [2^104, 2^106)
  const int exponent = top + static_cast<int>(ua >> 52) + static_cast<int>(ub >> 52) - 2150;
  return exponent < -1022;
}

[[noreturn]] inline void ReportAssistedProduct(double a, double b) {
#ifdef VARDELUNE_CHECK_PRODUCTS
  std::fprintf(stderr, "PlainProduct: %a * %a (%.17g * %.17g) meets the subnormal range\n", a, b, a,
               b);
  std::abort();
#else
  (void)a;
  (void)b;
  __builtin_trap();
#endif
}

}  // namespace exact_product

template <bool kFma = false, typename V>
__attribute__((always_inline)) inline V ExactProduct(V a, V b) {
  return exact_product::FromLanes<V>(exact_product::Product(exact_product::PrepareLanes<kFma>(a),
                                                            exact_product::PrepareLanes<kFma>(b)));
}

// One factor b, decomposed once for many products a * b (b in every lane of V). Worth it where
// one b meets several vectors: it saves b's decomposition and split, a fifth to a quarter of the
// work.
template <typename V, bool kFma = false>
struct ExactFactor {
  exact_product::WorkFactor<kFma, V> lanes;
};

template <typename V, bool kFma = false>
__attribute__((always_inline)) inline ExactFactor<V, kFma> PrepareExactFactor(double b) {
  typename exact_product::Work<V>::D lanes;
  for (std::size_t i = 0; i < sizeof(lanes) / sizeof(double); ++i) lanes[i] = b;  // -0 stays -0
  return {exact_product::PrepareLanes<kFma>(exact_product::FromLanes<V>(lanes))};
}

template <bool kFma = false, typename V>
__attribute__((always_inline)) inline V ExactProduct(V a, const ExactFactor<V, kFma>& b) {
  return exact_product::FromLanes<V>(
      exact_product::Product(exact_product::PrepareLanes<kFma>(a), b.lanes));
}

template <typename V>
__attribute__((always_inline)) inline V PlainProduct(V a, V b) {
  const V r = a * b;
#ifdef VARDELUNE_CHECK_PRODUCTS
  if constexpr (std::is_same_v<V, double>) {
    if (exact_product::IsAssistedProduct(a, b)) exact_product::ReportAssistedProduct(a, b);
  } else {
    for (std::size_t i = 0; i < sizeof(V) / sizeof(double); ++i) {
      if (exact_product::IsAssistedProduct(a[i], b[i])) {
        exact_product::ReportAssistedProduct(a[i], b[i]);
      }
    }
  }
#endif
  return r;
}

namespace exact_product {

// The uncommon operands of Product: a zero or non-finite operand beside a zero or subnormal one,
// or a product that may be tiny.
inline double ProductNearSubnormals(double a, double b) {
  uint64_t ua, ub;
  std::memcpy(&ua, &a, sizeof ua);
  std::memcpy(&ub, &b, sizeof ub);
  const bool zero = (ua << 1) == 0 || (ub << 1) == 0;
  const bool subnormal =
      ((ua & kField) == 0 && (ua << 1) != 0) || ((ub & kField) == 0 && (ub << 1) != 0);
  const bool finite = (ua & kField) != kField && (ub & kField) != kField;
  if (!finite || (zero && !subnormal)) return PlainProduct(a, b);
  return ExactProduct(a, b);
}

}  // namespace exact_product

// a * b for scalar code whose operands are only sometimes tiny: the plain multiply where it
// cannot meet a subnormal, the exact product elsewhere, the same bits either way. The common case
// is one test on the exponent fields fa and fb, both nonzero with fa + fb >= 1024: then either
// operand is non-finite or |a * b| >= 2^(fa - 1023) * 2^(fb - 1023) >= 2^-1022. A zero beside a
// normal or non-finite operand is plain too. Non-finite operands always take the plain multiply,
// as the exact product does not handle them.
__attribute__((always_inline)) inline double Product(double a, double b) {
  uint64_t ua, ub;
  std::memcpy(&ua, &a, sizeof ua);
  std::memcpy(&ub, &b, sizeof ub);
  const uint64_t fa = ua >> 52 & 0x7FF, fb = ub >> 52 & 0x7FF;
  if (__builtin_expect(fa != 0 && fb != 0 && fa + fb >= 1024, 1)) return PlainProduct(a, b);
  if (((ua << 1) == 0 && fb != 0) || ((ub << 1) == 0 && fa != 0)) return PlainProduct(a, b);
  return exact_product::ProductNearSubnormals(a, b);
}

#ifdef VARDELUNE_SERIES_NAMESPACE
}  // namespace VARDELUNE_SERIES_NAMESPACE
#endif
}  // namespace vardelune
