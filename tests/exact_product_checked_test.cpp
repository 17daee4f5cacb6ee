// PlainProduct in the checked build: it must stop at every product that meets the subnormal range,
// naming the operands, and pass every other product through unchanged.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>

#include "stats/series/exact_product.h"

#ifndef VARDELUNE_CHECK_PRODUCTS
#error "build this test with VARDELUNE_CHECK_PRODUCTS defined"
#endif

namespace vardelune {
namespace {

typedef double V2 __attribute__((vector_size(16)));
typedef double V4 __attribute__((vector_size(32)));

uint64_t Bits(double v) { return std::bit_cast<uint64_t>(v); }

// The lane under test in a vector of otherwise harmless products.
template <typename V>
V Lane(double value, int lane) {
  V v;
  for (std::size_t i = 0; i < sizeof(V) / sizeof(double); ++i) v[i] = 1.5;
  v[lane] = value;
  return v;
}

TEST(CheckedPlainProduct, PassesProductsThatStayNormal) {
  const double pairs[][2] = {{1.5, -2.25}, {0x1p-511, 0x1p-511}, {0.0, 3.0},
                             {-0.0, -0.0}, {1e300, 1e300},       {0x1p-1022, 1.0}};
  for (const auto& p : pairs) {
    EXPECT_EQ(Bits(PlainProduct(p[0], p[1])), Bits(p[0] * p[1]));
    const V4 r = PlainProduct(Lane<V4>(p[0], 2), Lane<V4>(p[1], 2));
    EXPECT_EQ(Bits(r[2]), Bits(p[0] * p[1]));
  }
}

TEST(CheckedPlainProductDeathTest, StopsAtSubnormals) {
  struct Case {
    double a, b;
    const char* message;
  } cases[] = {
      {0x1p-1074, 2.0, "0x0.0000000000001p-1022 \\* 0x1p\\+1"},        // subnormal operand
      {3.0, 0x1p-1050, "0x1.8p\\+1 \\* 0x0.0000001p-1022"},            // subnormal operand, too
      {0x1p-600, 0x1p-430, "0x1p-600 \\* 0x1p-430"},                   // subnormal result
      {1 - 0x1p-53, 0x1p-1022, "0x1.fffffffffffffp-1 \\* 0x1p-1022"},  // rounds up to 2^-1022
      {0x1p-538, 0x1p-537, "0x1p-538 \\* 0x1p-537"},                   // rounds to zero
  };
  for (const Case& c : cases) {
    EXPECT_DEATH(
        {
          volatile double r = PlainProduct(c.a, c.b);
          (void)r;
        },
        std::string("PlainProduct: ") + c.message);
    // In any lane of a vector.
    EXPECT_DEATH(
        {
          volatile double r = PlainProduct(Lane<V2>(c.a, 1), Lane<V2>(c.b, 1))[0];
          (void)r;
        },
        std::string("PlainProduct: ") + c.message);
  }
}

}  // namespace
}  // namespace vardelune
