// ExactProduct against the hardware multiply, the oracle: bit for bit, every width the machine
// runs, with and without FMA, over operands biased to the cases that are hard to get right.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "stats/series/exact_product.h"
#include "stats/series/kernels.h"

namespace vardelune {
namespace {

typedef double V2 __attribute__((vector_size(16)));
typedef double V4 __attribute__((vector_size(32)));
typedef double V8 __attribute__((vector_size(64)));

uint64_t Bits(double v) { return std::bit_cast<uint64_t>(v); }
double FromBits(uint64_t b) { return std::bit_cast<double>(b); }

// A double from its sign, exponent field (0 for subnormal) and fraction bits.
double Make(bool negative, uint64_t field, uint64_t fraction) {
  const uint64_t sign = negative ? uint64_t{1} << 63 : 0;
  return FromBits(sign | field << 52 | (fraction & ((uint64_t{1} << 52) - 1)));
}

struct Pairs {
  std::vector<double> a, b;
  void Add(double x, double y) {
    a.push_back(x);
    b.push_back(y);
  }
};

// Products whose exponent fields sum to about `sum` (1023 + 1023 - 1022 puts them at 2^-1022),
// with random fractions and signs; a quarter with a subnormal operand; some fractions cut short
// so that the exact product has few bits (exact results, exact ties).
void AddNear(std::mt19937_64& rng, int sum, int spread, int count, Pairs* out) {
  std::uniform_int_distribution<int> offset(-spread, spread);
  for (int k = 0; k < count; ++k) {
    uint64_t fa = rng(), fb = rng();
    if (rng() % 3 == 0) fa &= ~((uint64_t{1} << (rng() % 53)) - 1);
    if (rng() % 3 == 0) fb &= ~((uint64_t{1} << (rng() % 53)) - 1);
    int ea = 1 + static_cast<int>(rng() % 2046);
    if (rng() % 4 == 0) {
      ea = 0;  // subnormal a, of any length
      fa >>= rng() % 52;
      if (fa == 0) fa = 1;
    }
    int eb = sum - (ea == 0 ? 1 : ea) + offset(rng);
    if (eb < 0) eb = 0;
    if (eb > 2046) eb = 2046;
    if (eb == 0 && (fb & ((uint64_t{1} << 52) - 1)) == 0) fb |= 1;
    const double a = Make(rng() & 1, static_cast<uint64_t>(ea), fa);
    const double b = Make(rng() & 1, static_cast<uint64_t>(eb), fb);
    if (rng() & 1) {
      out->Add(a, b);
    } else {
      out->Add(b, a);
    }
  }
}

// Products at a midpoint of the subnormal grid (or between the largest subnormal and 2^-1022)
// at every depth below 2^-1022, built from integers: a = p * 2^ia and b = q * 2^ib.
//  * Exact ties: p and q odd and below 2^26, a * b = p * q * 2^-1075 exactly, an odd multiple of
//    half the smallest subnormal.
//  * Ties in 53 bits only: RN(p * q) = X * 2^k with X's low bits 1 followed by depth - 1 zeros,
//    a midpoint once the result lies in [2^(-1022 - depth), 2^(-1021 - depth)), where the grid is
//    2^depth of its ulps; the exact product lies just above or just below it.
void AddHalfWays(std::mt19937_64& rng, int count, Pairs* out) {
  auto exact = [](uint64_t m, int e, double* v) {  // m * 2^e, if a double holds it exactly
    *v = std::ldexp(static_cast<double>(m), e);
    return *v != 0 && std::isfinite(*v) && std::ldexp(*v, -e) == static_cast<double>(m);
  };
  auto add = [&](uint64_t p, uint64_t q, int total) {  // a * b = p * q * 2^total
    // Any split of the scale that both operands hold exactly, a subnormal one included.
    for (int tries = 0; tries < 4; ++tries) {
      const int ia = -1074 + static_cast<int>(rng() % 1100);
      double a, b;
      if (exact(p, ia, &a) && exact(q, total - ia, &b)) {
        out->Add(rng() & 1 ? -a : a, rng() & 1 ? -b : b);
        return;
      }
    }
  };
  for (int k = 0; k < count; ++k) {
    if (k % 4 == 0) {
      const uint64_t p = (rng() >> 38) | 1, q = (rng() >> 38) | 1;
      add(p, q, -1075);
      continue;
    }
    const int depth = 1 + static_cast<int>(rng() % 53);
    uint64_t X = (rng() >> 11) | uint64_t{1} << 52;  // 53 bits
    X = (X >> depth << depth) | uint64_t{1} << (depth - 1);
    const int pbits = 27 + static_cast<int>(rng() % 27);
    const uint64_t p = ((rng() >> (64 - pbits)) | uint64_t{1} << (pbits - 1)) | 1;
    for (int shift : {pbits, pbits - 1}) {  // q = X * 2^shift / p must have 53 bits
      const unsigned __int128 T = static_cast<unsigned __int128>(X) << shift;
      const uint64_t q0 = static_cast<uint64_t>(T / p);
      for (uint64_t q = q0 - 1; q <= q0 + 2; ++q) {
        if (q < uint64_t{1} << 52 || q >= uint64_t{1} << 53) continue;
        // The hardware's RN(p * q); both factors are exact doubles.
        const double rounded = static_cast<double>(p) * static_cast<double>(q);
        if (rounded != std::ldexp(static_cast<double>(X), shift)) continue;
        // X * 2^(shift + total) in [2^(-1022 - depth), ...): X >= 2^52.
        add(p, q, -1074 - depth - shift);
      }
    }
  }
}

// Signed zeros, the largest and smallest numbers, powers of two around the boundaries, and the
// products landing on 2^-1075 (half the smallest subnormal) and 2^-1022 from either side.
void AddEdges(Pairs* out) {
  const double min = 0x1p-1022, tiny = 0x1p-1074, max = 1.7976931348623157e308;
  const double values[] = {0.0,
                           -0.0,
                           tiny,
                           3 * tiny,
                           0x1p-1060,
                           min,
                           min - tiny,
                           min + tiny,
                           0x1p-1023,
                           0x1.8p-1023,
                           0.5,
                           1.0,
                           1 - 0x1p-53,
                           1 + 0x1p-52,
                           1.5,
                           2.0,
                           3.0,
                           0x1p52,
                           0x1p511,
                           0x1p1000,
                           0x1p1023,
                           max,
                           0x1p-537,
                           0x1p-538,
                           0x1.0000000000001p-537,
                           0x1.fffffffffffffp-538,
                           0x1.fffffffffffffp-1,
                           0x1.5555555555555p-1,
                           1e-300,
                           1e300};
  for (double a : values) {
    for (double b : values) {
      out->Add(a, b);
      out->Add(-a, b);
    }
  }
  // Exactly 2^-1075 (to even: 0), a little above it (to 2^-1074), a little below it (to 0).
  out->Add(0x1p-538, 0x1p-537);
  out->Add(0x1.0000000000001p-538, 0x1p-537);
  out->Add(0x1.fffffffffffffp-539, 0x1p-537);
  out->Add(tiny, 0.5);
  out->Add(tiny, 0x1.0000000000001p-1);
  out->Add(tiny, 0x1.fffffffffffffp-2);
  // The largest subnormal times a little more than one: up to 2^-1022 or not.
  out->Add(min - tiny, 1 + 0x1p-52);
  out->Add(min - tiny, 1 + 0x1p-51);
  out->Add(1 - 0x1p-53, min);
  out->Add(1 - 0x1p-53, min + tiny);
  // Overflow, and the largest products that do not.
  out->Add(max, 1 + 0x1p-52);
  out->Add(0x1p1023, 2.0);
  out->Add(0x1.fffffffffffffp511, 0x1.fffffffffffffp511);
  out->Add(0x1p-1074, 0x1p1023);
}

// Products within a few ulps of 2^exponent on either side: b is that over a random a, and its
// neighbours. Around 2^-1022 some round up to it from below, around 2^-1075 some go to 0.
void AddAround(std::mt19937_64& rng, int exponent, int count, Pairs* out) {
  std::uniform_real_distribution<double> unit(1.0, 2.0);
  for (int k = 0; k < count; ++k) {
    const int shift = static_cast<int>(rng() % 1000) - 500;
    const double m = unit(rng);
    const double a = std::ldexp(m, shift);
    double b = std::ldexp(1.0 / m, exponent - shift);
    for (int step = 0; step < 3; ++step) b = std::nextafter(b, 0.0);
    for (int step = 0; step < 7; ++step, b = std::nextafter(b, 1.0)) out->Add(a, b);
  }
}

// Every finite double: random bits, NaN and infinity left out.
void AddRandom(std::mt19937_64& rng, int count, Pairs* out) {
  while (count > 0) {
    const double a = FromBits(rng()), b = FromBits(rng());
    if (!std::isfinite(a) || !std::isfinite(b)) continue;
    out->Add(a, b);
    --count;
  }
}

const Pairs& HardPairs() {
  static const Pairs pairs = [] {
    std::mt19937_64 rng(20261218);
    Pairs p;
    AddEdges(&p);
    AddNear(rng, 1023, 60, 700000, &p);              // results from 2^-1082 up to 2^-962
    AddNear(rng, 1023 - 52, 8, 150000, &p);          // results around 2^-1075, rounding to 0 or not
    AddNear(rng, 1023 + 1023 + 1023, 4, 50000, &p);  // around overflow
    AddHalfWays(rng, 400000, &p);
    AddAround(rng, -1022, 10000, &p);
    AddAround(rng, -1075, 10000, &p);
    AddRandom(rng, 200000, &p);
    // A multiple of 8 lanes, whatever the vector width.
    while (p.a.size() % 8 != 0) p.Add(1.0, 1.0);
    return p;
  }();
  return pairs;
}

// The forms under test, over arrays, lane by lane; templates without a target attribute, to be
// inlined into a function that has one.
enum class Form { Pair, Factor };

template <typename V, bool kFma, Form form>
__attribute__((always_inline)) inline void Products(const double* a, const double* b, double* r,
                                                    std::size_t n) {
  constexpr std::size_t L = sizeof(V) / sizeof(double);
  for (std::size_t i = 0; i < n; i += L) {
    V x;
    if constexpr (std::is_same_v<V, double>) {
      x = a[i];
    } else {
      std::memcpy(&x, a + i, sizeof x);
    }
    if constexpr (form == Form::Pair) {
      V y;
      if constexpr (std::is_same_v<V, double>) {
        y = b[i];
      } else {
        std::memcpy(&y, b + i, sizeof y);
      }
      const V z = ExactProduct<kFma>(x, y);
      std::memcpy(r + i, &z, sizeof z);
    } else {
      // Each b of the block against the block's vector of a: b[i + k] times a[i .. i + L - 1]
      // into r[(i + k) * L ..], so that every pair meets the factor form in every lane.
      for (std::size_t k = 0; k < L; ++k) {
        const V z = ExactProduct<kFma>(x, PrepareExactFactor<V, kFma>(b[i + k]));
        std::memcpy(r + (i + k) * L, &z, sizeof z);
      }
    }
  }
}

using FormRun = void (*)(const double*, const double*, double*, std::size_t);

// On x86-64 the FMA forms need the fma target and the wider vectors their own; aarch64 has FMA in
// its base instruction set and no wider vectors than two doubles, which are Advanced SIMD there.
#if defined(__x86_64__)
#define FMA_TARGET [[gnu::target("fma")]]
#define TWO_LANES "sse2"
#else
#define FMA_TARGET
#define TWO_LANES "neon"
#endif

void Scalar(const double* a, const double* b, double* r, std::size_t n) {
  Products<double, false, Form::Pair>(a, b, r, n);
}
FMA_TARGET void ScalarFma(const double* a, const double* b, double* r, std::size_t n) {
  Products<double, true, Form::Pair>(a, b, r, n);
}
void Sse2(const double* a, const double* b, double* r, std::size_t n) {
  Products<V2, false, Form::Pair>(a, b, r, n);
}
FMA_TARGET void Sse2Fma(const double* a, const double* b, double* r, std::size_t n) {
  Products<V2, true, Form::Pair>(a, b, r, n);
}
void Sse2Factor(const double* a, const double* b, double* r, std::size_t n) {
  Products<V2, false, Form::Factor>(a, b, r, n);
}
#if defined(__x86_64__)
[[gnu::target("avx2")]] void Avx2(const double* a, const double* b, double* r, std::size_t n) {
  Products<V4, false, Form::Pair>(a, b, r, n);
}
[[gnu::target("avx2,fma")]] void Avx2Fma(const double* a, const double* b, double* r,
                                         std::size_t n) {
  Products<V4, true, Form::Pair>(a, b, r, n);
}
[[gnu::target("avx2")]] void Avx2Factor(const double* a, const double* b, double* r,
                                        std::size_t n) {
  Products<V4, false, Form::Factor>(a, b, r, n);
}
[[gnu::target("avx2,fma")]] void Avx2FmaFactor(const double* a, const double* b, double* r,
                                               std::size_t n) {
  Products<V4, true, Form::Factor>(a, b, r, n);
}
[[gnu::target("avx512f")]] void Avx512(const double* a, const double* b, double* r, std::size_t n) {
  Products<V8, false, Form::Pair>(a, b, r, n);
}
[[gnu::target("avx512f,fma")]] void Avx512Fma(const double* a, const double* b, double* r,
                                              std::size_t n) {
  Products<V8, true, Form::Pair>(a, b, r, n);
}
[[gnu::target("avx512f")]] void Avx512Factor(const double* a, const double* b, double* r,
                                             std::size_t n) {
  Products<V8, false, Form::Factor>(a, b, r, n);
}
[[gnu::target("avx512f,fma")]] void Avx512FmaFactor(const double* a, const double* b, double* r,
                                                    std::size_t n) {
  Products<V8, true, Form::Factor>(a, b, r, n);
}
#endif

struct Variant {
  const char* name;
  FormRun run;
  std::size_t lanes;
  Form form;
  const char* needs[2];  // CPU features, nullptr when none
};

const Variant kVariants[] = {
    {"scalar", Scalar, 1, Form::Pair, {nullptr, nullptr}},
    {"scalar_fma", ScalarFma, 1, Form::Pair, {"fma", nullptr}},
    {TWO_LANES, Sse2, 2, Form::Pair, {nullptr, nullptr}},
    {TWO_LANES "_fma", Sse2Fma, 2, Form::Pair, {"fma", nullptr}},
    {TWO_LANES "_factor", Sse2Factor, 2, Form::Factor, {nullptr, nullptr}},
#if defined(__x86_64__)
    {"avx2", Avx2, 4, Form::Pair, {"avx2", nullptr}},
    {"avx2_fma", Avx2Fma, 4, Form::Pair, {"avx2", "fma"}},
    {"avx2_factor", Avx2Factor, 4, Form::Factor, {"avx2", nullptr}},
    {"avx2_fma_factor", Avx2FmaFactor, 4, Form::Factor, {"avx2", "fma"}},
    {"avx512", Avx512, 8, Form::Pair, {"avx512f", nullptr}},
    {"avx512_fma", Avx512Fma, 8, Form::Pair, {"avx512f", "fma"}},
    {"avx512_factor", Avx512Factor, 8, Form::Factor, {"avx512f", nullptr}},
    {"avx512_fma_factor", Avx512FmaFactor, 8, Form::Factor, {"avx512f", "fma"}},
#endif
};

void PrintTo(const Variant& v, std::ostream* os) { *os << v.name; }

bool Runs(const char* feature) {
  if (feature == nullptr) return true;
#if defined(__x86_64__)
  if (std::strcmp(feature, "fma") == 0) return __builtin_cpu_supports("fma");
  if (std::strcmp(feature, "avx2") == 0) return __builtin_cpu_supports("avx2");
  if (std::strcmp(feature, "avx512f") == 0) return __builtin_cpu_supports("avx512f");
  return false;
#else
  return std::strcmp(feature, "fma") == 0;
#endif
}

class ExactProductForm : public ::testing::TestWithParam<Variant> {
 protected:
  void SetUp() override {
    for (const char* feature : GetParam().needs) {
      if (!Runs(feature)) GTEST_SKIP() << "this CPU (or OS) does not run " << feature;
    }
  }
};

TEST_P(ExactProductForm, MatchesTheHardwareMultiply) {
  const Variant& v = GetParam();
  const Pairs& pairs = HardPairs();
  const std::size_t n = pairs.a.size();
  const std::size_t L = v.lanes;
  const std::size_t perPair = v.form == Form::Factor ? L : 1;
  constexpr std::size_t kChunk = 4096;  // pairs, a multiple of every width
  std::vector<double> r(kChunk * perPair);
  int64_t wrong = 0;
  for (std::size_t start = 0; start < n; start += kChunk) {
    const std::size_t count = std::min(kChunk, n - start);
    const double* a = pairs.a.data() + start;
    const double* b = pairs.b.data() + start;
    v.run(a, b, r.data(), count);
    for (std::size_t j = 0; j < count * perPair; ++j) {
      // Pair form: a[j] * b[j]. Factor form: b[j / L] times lane j % L of its block of a.
      const std::size_t ib = j / perPair;
      const std::size_t ia = perPair == 1 ? j : ib - ib % L + j % L;
      const double want = a[ia] * b[ib];
      if (Bits(r[j]) != Bits(want) && ++wrong <= 10) {
        ADD_FAILURE() << std::hexfloat << a[ia] << " * " << b[ib] << ": " << r[j]
                      << ", the hardware gives " << want;
      }
    }
  }
  EXPECT_EQ(wrong, 0) << "of " << n * perPair << " products";
}

INSTANTIATE_TEST_SUITE_P(EveryWidth, ExactProductForm, ::testing::ValuesIn(kVariants),
                         [](const auto& info) { return std::string(info.param.name); });

// Each kernel of the table multiplies in forms tested above: both forms on its lanes, with an FMA
// for the error exactly where its row says so.
TEST(ExactProductForms, CoverEveryKernelOfTheTable) {
  for (const KernelRow& row : kKernelRows) {
    bool pair = false, factor = false;
    for (const Variant& v : kVariants) {
      const bool fma = std::any_of(std::begin(v.needs), std::end(v.needs), [](const char* f) {
        return f != nullptr && std::strcmp(f, "fma") == 0;
      });
      if (v.lanes != static_cast<std::size_t>(row.lanes) || fma != row.fusedErrors) continue;
      (v.form == Form::Pair ? pair : factor) = true;
    }
    EXPECT_TRUE(pair && factor) << row.name << ": its exact products are not tested";
  }
}

// The hard cases are really there: products at subnormal midpoints, those with an exact error
// that breaks the tie (where leaving out the fix goes wrong), subnormal operands and results.
TEST(ExactProductCases, CoverTheHardCases) {
  const Pairs& pairs = HardPairs();
  int64_t subnormalOperand = 0, subnormalResult = 0, zeroFromTiny = 0, upToMin = 0, overflow = 0;
  int64_t exactTies = 0, brokenTies = 0;
  for (std::size_t i = 0; i < pairs.a.size(); ++i) {
    const double a = pairs.a[i], b = pairs.b[i], r = a * b;
    if (std::fpclassify(a) == FP_SUBNORMAL || std::fpclassify(b) == FP_SUBNORMAL) {
      ++subnormalOperand;
    }
    if (std::fpclassify(r) == FP_SUBNORMAL) ++subnormalResult;
    if (r == 0 && a != 0 && b != 0) ++zeroFromTiny;
    if (std::fabs(r) == 0x1p-1022 && exact_product::IsAssistedProduct(a, b)) ++upToMin;
    if (std::isinf(r)) ++overflow;
    // Scaled into the normal range, is a * b within 53 bits a midpoint of the subnormal grid?
    if (std::fabs(r) < 0x1p-1022 && a != 0 && b != 0) {
      int ea, eb;
      const double ma = std::frexp(a, &ea), mb = std::frexp(b, &eb);
      const double x = ma * mb;  // exact scaling: ea + eb restores it
      const double err = std::fma(ma, mb, -x);
      const int shift = 1074 + ea + eb;                      // x * 2^shift counts 2^-1074 units
      const double units = std::ldexp(std::fabs(x), shift);  // exact: x has 53 bits, no overflow
      if (units - std::floor(units) == 0.5) ++(err == 0 ? exactTies : brokenTies);
    }
  }
  RecordProperty("pairs", std::to_string(pairs.a.size()));
  RecordProperty("exact_ties", std::to_string(exactTies));
  RecordProperty("broken_ties", std::to_string(brokenTies));
  EXPECT_GT(subnormalOperand, 100000);
  EXPECT_GT(subnormalResult, 300000);
  EXPECT_GT(zeroFromTiny, 10000);
  EXPECT_GT(upToMin, 1000);
  EXPECT_GT(overflow, 10000);
  EXPECT_GT(exactTies, 10000);
  EXPECT_GT(brokenTies, 100000);
}

// Scalar products whose rounded significand product x lies on a midpoint of the subnormal grid,
// with an exact error that breaks the tie (away from zero or toward it, from an even or an odd
// neighbour): the tie correction of Assemble decides them. The one-lane masks that it ANDs are
// where GCC 12 for aarch64 miscompiles (see kShiftMasks); the plain double forms must give the
// hardware's bits here on every processor.
TEST(ExactProductCases, ScalarTiesBrokenByTheError) {
  const struct {
    double a, b;
  } cases[] = {
      // a subnormal operand
      {0x1.2f91a5225b75ap+7, 0x0.01812ab63f72p-1022},  // error away from 0, even neighbour
      {-0x1.2ce22f2cfca57p+7, 0x0.0059019p-1022},      // toward 0, even
      {-0x1.fa46651978b93p+6, 0x0.00b758p-1022},       // away from 0, odd
      {0x1.8631582fp+6, 0x0.01bbb0a82p-1022},          // toward 0, odd
      // both operands normal
      {0x1.534f8ad4bed6p-502, 0x1.91161e8p-531},       // toward 0, even
      {-0x1.a4b1de3f6ap-500, 0x1.d6e6a9ap-530},        // away from 0, odd
      {0x1.ac19281bd0261p-500, 0x1.3b31b7ef704p-531},  // away from 0, even
      {0x1.1e0c755260f79p-503, 0x1.d5bap-531},         // toward 0, odd
  };
  for (const auto& c : cases) {
    volatile double a = c.a, b = c.b;  // the oracle: the hardware multiply, not folded
    const double want = a * b;
    ASSERT_EQ(std::fpclassify(want), FP_SUBNORMAL);
    EXPECT_EQ(Bits(ExactProduct(c.a, c.b)), Bits(want)) << std::hexfloat << c.a << " * " << c.b;
    EXPECT_EQ(Bits(ExactProduct(c.a, PrepareExactFactor<double>(c.b))), Bits(want))
        << std::hexfloat << c.a << " * " << c.b << ", factor form";
    EXPECT_EQ(Bits(Product(c.a, c.b)), Bits(want)) << std::hexfloat << c.a << " * " << c.b;
  }
}

// The checked build's classification of the products that may need an assist.
TEST(ExactProductCases, AssistedProducts) {
  const double tiny = 0x1p-1074, min = 0x1p-1022;
  struct Case {
    double a, b;
    bool assisted;
    // clang-format off
  } cases[] = {
      {1.0, 1.0, false},
      {0.0, tiny, true},               // a subnormal operand, even times zero
      {tiny, 1e300, true},             // a subnormal operand, normal result
      {0x1p-511, 0x1p-511, false},     // 2^-1022: normal
      {0x1p-512, 0x1p-511, true},      // 2^-1023: subnormal
      {1 - 0x1p-53, min, true},        // below 2^-1022, rounds up to it
      {0x1p-538, 0x1p-537, true},      // 2^-1075, rounds to zero
      {0x1p-700, 0x1p-700, true},      // far below, rounds to zero
      {0.0, 0.0, false},
      {-0.0, 5.0, false},
      {1e300, 1e300, false},           // overflow is no subnormal
      {-min, -1.0, false},
  };
  // clang-format on
  for (const Case& c : cases) {
    EXPECT_EQ(exact_product::IsAssistedProduct(c.a, c.b), c.assisted)
        << std::hexfloat << c.a << " * " << c.b;
  }
}

}  // namespace
}  // namespace vardelune
