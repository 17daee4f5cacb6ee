// The small-entry product alone, against the hardware multiply, bit for bit: tiny table entries
// (subnormal, and normal below the tiny bound) and the entries at or above it that take the plain
// multiply, times probabilities from 2^-122 to 1, as the AVX-512 kernel meets them. The kernel's
// eight lanes need AVX-512F (on other CPUs that test says so and is skipped); the same code on two
// SSE2 lanes, with libm's exact fma for the error, runs everywhere, and so does the form with
// Dekker's product for the error, which the kernels without FMA take for the terms of a subnormal
// probability (the probability as the tiny factor, the entry as the other, the same ranges).
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "stats.h"

namespace vardelune {

// small_product_avx512.cpp and small_product_sse2.cpp, in their kernels' namespaces.
namespace series_avx512 {
void SmallProductLanes8(const double* x, double p, double tiny, bool subnormalsOnly, bool dekker,
                        double* out);
}
namespace series_portable {
void SmallProductLanes2(const double* x, double p, double tiny, bool subnormalsOnly, bool dekker,
                        double* out);
}

namespace {

uint64_t Bits(double v) { return std::bit_cast<uint64_t>(v); }

// The tiny bound of a kernel is at most 2^-900 when the probabilities are at least 2^-122.
constexpr double kTiny = 0x1p-900;

struct Entries {
  std::vector<double> subnormal;  // and zero
  std::vector<double> normal;     // normal below kTiny, and kTiny and above (plain multiply)
};

Entries TableEntries() {
  Entries e;
  e.subnormal = {0.0,
                 0x1p-1074,
                 0x3p-1074,
                 0x1p-1073,
                 0x0.8p-1022,
                 0x0.fffffffffffffp-1022,
                 0x0.123456789abcdp-1022,
                 0x0.0000000000fffp-1022};
  e.normal = {0x1p-1022,
              0x1.fffffffffffffp-1022,
              0x1.8p-1000,
              0x1.23456789abcdep-950,
              0x1.fffffffffffffp-901,
              kTiny,
              2 * kTiny,
              0.5};
  std::mt19937_64 rng(20261219);
  for (int n = 0; n < 200; ++n) {
    e.subnormal.push_back(std::bit_cast<double>(rng() & ((uint64_t{1} << 52) - 1)));
    // Normal below kTiny: biased exponents 1 to 123.
    const uint64_t field = 1 + rng() % 123;
    e.normal.push_back(std::bit_cast<double>(field << 52 | (rng() & ((uint64_t{1} << 52) - 1))));
  }
  return e;
}

std::vector<double> Probabilities() {
  std::vector<double> p = {0x1p-122, 0x1.0000000000001p-122, 1e-30,       1e-10, 3.0 / 64, 0.1, 0.3,
                           0.5,      0x1.5555555555555p-1,   1 - 0x1p-53, 1.0};
  std::mt19937_64 rng(122);
  std::uniform_real_distribution<double> exponent(-122, 0);
  for (int n = 0; n < 60; ++n) p.push_back(std::exp2(exponent(rng)));
  return p;
}

typedef void (*Lanes)(const double* x, double p, double tiny, bool subnormalsOnly, bool dekker,
                      double* out);

template <int N>
void Check(Lanes lanes, const std::vector<double>& entries, double p, bool subnormalsOnly,
           bool dekker) {
  for (std::size_t at = 0; at < entries.size(); at += N) {
    double x[N] = {}, got[N];
    for (std::size_t i = 0; i < N && at + i < entries.size(); ++i) x[i] = entries[at + i];
    lanes(x, p, kTiny, subnormalsOnly, dekker, got);
    for (int i = 0; i < N; ++i) {
      ASSERT_EQ(Bits(got[i]), Bits(x[i] * p)) << std::hexfloat << x[i] << " * " << p;
    }
  }
}

template <int N>
void CheckAll(Lanes lanes, bool dekker = false) {
  const Entries e = TableEntries();
  for (double p : Probabilities()) {
    SCOPED_TRACE(p);
    Check<N>(lanes, e.subnormal, p, true, dekker);
    Check<N>(lanes, e.subnormal, p, false, dekker);
    Check<N>(lanes, e.normal, p, false, dekker);
  }
}

TEST(SmallProduct, GivesTheBitsOfTheHardwareMultiplyWithAvx512) {
#if defined(__x86_64__)
  if (!KernelSupported(Kernel::Avx512)) GTEST_SKIP() << "no AVX-512F on this CPU";
  CheckAll<8>(&series_avx512::SmallProductLanes8);
#else
  GTEST_SKIP() << "AVX-512F is x86-64 code";
#endif
}

TEST(SmallProduct, GivesTheBitsOfTheHardwareMultiplyWithSse2) {
  CheckAll<2>(&series_portable::SmallProductLanes2);
}

TEST(SmallProduct, GivesTheBitsOfTheHardwareMultiplyWithDekkersError) {
  CheckAll<2>(&series_portable::SmallProductLanes2, true);
}

}  // namespace
}  // namespace vardelune
