// Stand-in for exact_product.h until it lands: the same interface, done lane by lane in integers.
#pragma once

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace vardelune {
namespace standin {

// Multiplies the significands as integers and rounds once, to nearest with ties to even, so a
// subnormal result is correctly rounded too. Both operands must be finite, since an exponent field
// of 2047 gets no special handling.
__attribute__((always_inline)) inline double ExactScalar(double a, double b) {
  const uint64_t ba = std::bit_cast<uint64_t>(a), bb = std::bit_cast<uint64_t>(b);
  const uint64_t sign = (ba ^ bb) & (uint64_t{1} << 63);
  const int ea = static_cast<int>((ba >> 52) & 0x7ff), eb = static_cast<int>((bb >> 52) & 0x7ff);
  const uint64_t fa = ba & ((uint64_t{1} << 52) - 1), fb = bb & ((uint64_t{1} << 52) - 1);
  const uint64_t ma = ea ? fa | (uint64_t{1} << 52) : fa;
  const uint64_t mb = eb ? fb | (uint64_t{1} << 52) : fb;
  if (ma == 0 || mb == 0) return std::bit_cast<double>(sign);
  // value = prod * 2^E
  const unsigned __int128 prod = static_cast<unsigned __int128>(ma) * mb;
  // Each operand is m * 2^(e - 1075), a subnormal counting as e = 1. For 1.0 * 1.0, E = -104, prod
  // = 2^104, hi = 105 and shift = 52, which leaves q = 2^52 and a biased exponent of 1023.
  const int E = (ea ? ea : 1) + (eb ? eb : 1) - 2150;
  const int hi = static_cast<int>(prod >> 64 ? 128 - __builtin_clzll(static_cast<uint64_t>(prod >> 64))
                                              : 64 - __builtin_clzll(static_cast<uint64_t>(prod)));
  int shift = hi - 53;
  // Bits below 2^-1074 cannot be stored, so the larger shift drops them in the same single
  // rounding.
  if (-1074 - E > shift) shift = -1074 - E;
  uint64_t q;
  if (shift <= 0) {
    q = static_cast<uint64_t>(prod) << -shift;
  } else if (shift > 120) {
    // prod is below 2^106, so the result is under half a unit; this branch also keeps the shifts
    // below within 128 bits.
    q = 0;
  } else {
    q = static_cast<uint64_t>(prod >> shift);
    const unsigned __int128 rem = prod & ((static_cast<unsigned __int128>(1) << shift) - 1);
    const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
    if (rem > half || (rem == half && (q & 1))) ++q;
  }
  int e = E + shift;
  // Rounding up carried into a 54th bit; halving 2^53 is exact.
  if (q == (uint64_t{1} << 53)) {
    q >>= 1;
    ++e;
  }
  if (q < (uint64_t{1} << 52)) return std::bit_cast<double>(sign | q);  // subnormal, e == -1074
  const int biased = e + 1075;
  if (biased >= 2047) return std::bit_cast<double>(sign | (uint64_t{2047} << 52));
  return std::bit_cast<double>(sign | (static_cast<uint64_t>(biased) << 52) |
                               (q - (uint64_t{1} << 52)));
}

__attribute__((always_inline)) inline bool Subnormal(double v) {
  return v != 0 && (std::bit_cast<uint64_t>(v) & (uint64_t{0x7ff} << 52)) == 0;
}

}  // namespace standin

template <bool kFma = false, typename V>
__attribute__((always_inline)) inline V ExactProduct(V a, V b) {
  if constexpr (sizeof(V) == sizeof(double)) {
    return standin::ExactScalar(a, b);
  } else {
    V r;
    for (unsigned i = 0; i < sizeof(V) / sizeof(double); ++i) r[i] = standin::ExactScalar(a[i], b[i]);
    return r;
  }
}

// With VARDELUNE_CHECK_PRODUCTS defined, aborts when an operand or the result is subnormal in any
// lane; otherwise it is the bare multiply.
template <typename V>
__attribute__((always_inline)) inline V PlainProduct(V a, V b) {
  const V r = a * b;
#ifdef VARDELUNE_CHECK_PRODUCTS
  if constexpr (sizeof(V) == sizeof(double)) {
    if (standin::Subnormal(a) || standin::Subnormal(b) || standin::Subnormal(r)) std::abort();
  } else {
    for (unsigned i = 0; i < sizeof(V) / sizeof(double); ++i) {
      if (standin::Subnormal(a[i]) || standin::Subnormal(b[i]) || standin::Subnormal(r[i])) {
        std::abort();
      }
    }
  }
#endif
  return r;
}

}  // namespace vardelune
