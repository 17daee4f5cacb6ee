// The library binds exp and log to their oldest versions, GLIBC_2.2.5 on x86-64 and GLIBC_2.17 on
// aarch64 (compat/glibc_2_17.h), so that it loads on old Linux. These tests look both versions up
// in the running glibc and check that the old one returns the new one's bits on every kind of
// argument the library can hand it, and on many more: the edges of each function, and a few million
// arguments spread over the whole range. The one difference there is, the sign of the NaN that log
// returns below zero, is out of the library's reach (see LogBelowZeroIsNaNInBoth).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

using Fn = double (*)(double);

#if defined(__aarch64__)
constexpr const char* kOldVersion = "GLIBC_2.17";
#else
constexpr const char* kOldVersion = "GLIBC_2.2.5";
#endif

Fn Version(const char* name, const char* version) {
  void* libm = dlopen("libm.so.6", RTLD_NOW | RTLD_NOLOAD);
  if (libm == nullptr) libm = dlopen("libm.so.6", RTLD_NOW);
  if (libm == nullptr) return nullptr;
  return reinterpret_cast<Fn>(dlvsym(libm, name, version));
}

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

double FromBits(uint64_t bits) { return std::bit_cast<double>(bits); }

// Arguments at which an implementation or its error wrapper takes a path of its own.
std::vector<double> Edges() {
  // clang-format off
  std::vector<double> v = {
      0.0, -0.0, kInf, -kInf, kNaN, -kNaN,
      FromBits(0x7ff0000000000001),  // signalling NaN
      FromBits(0x7ff8dead00000000),  // quiet NaN with a payload
      FromBits(0xfff8000000000000),  // the default NaN of x86 arithmetic
      std::numeric_limits<double>::denorm_min(), -std::numeric_limits<double>::denorm_min(),
      DBL_MIN, -DBL_MIN, DBL_MAX, -DBL_MAX, DBL_EPSILON, -DBL_EPSILON,
      1.0, -1.0, 0.5, 2.0, std::nextafter(1.0, 0.0), std::nextafter(1.0, 2.0),
      // exp: the overflow threshold ln(DBL_MAX) = 709.78271289338397, the last normal result
      // at -708.39641853226408 and the last nonzero (subnormal) one at -745.13321910194110.
      709.78271289338397, 709.78271289338400, 709.8, 710.0, 1000.0, 1e300,
      -708.39641853226408, -708.4, -745.13321910194110, -745.13321910194122, -745.2, -746.0,
      -1000.0, -1e300,
  };
  // clang-format on
  std::vector<double> out;
  for (double x : v) {
    // Each edge and its neighbours, which sit on either side of a threshold.
    out.push_back(x);
    out.push_back(std::nextafter(x, kInf));
    out.push_back(std::nextafter(x, -kInf));
  }
  return out;
}

uint64_t Bits(double x) { return std::bit_cast<uint64_t>(x); }

// Compares both versions at every x; reports the first few differences with their arguments.
void ExpectSameBits(Fn old_fn, Fn new_fn, const std::vector<double>& xs) {
  int reported = 0;
  for (double x : xs) {
    double a = old_fn(x);
    double b = new_fn(x);
    if (Bits(a) != Bits(b) && reported++ < 10) {
      ADD_FAILURE() << std::hexfloat << "x = " << x << " (0x" << std::hex << Bits(x) << "): old "
                    << a << ", new " << b;
    }
  }
  EXPECT_EQ(reported, 0) << "arguments where the two versions differ";
}

class LibmVersions : public ::testing::Test {
 protected:
  void SetUp() override {
    old_exp = Version("exp", kOldVersion);
    new_exp = Version("exp", "GLIBC_2.29");
    old_log = Version("log", kOldVersion);
    new_log = Version("log", "GLIBC_2.29");
    if (new_exp == nullptr || new_log == nullptr) {
      GTEST_SKIP() << "this glibc is older than 2.29: its exp and log have one version only";
    }
    ASSERT_NE(old_exp, nullptr);
    ASSERT_NE(old_log, nullptr);
  }
  Fn old_exp = nullptr, new_exp = nullptr, old_log = nullptr, new_log = nullptr;
};

// The old wrappers depend on this process-wide mode; only POSIX makes them return what the new
// entry points return on overflow and at log(0). Nothing here (or in a JVM) changes it.
TEST_F(LibmVersions, ErrorModeIsPosix) {
  void* libm = dlopen("libm.so.6", RTLD_NOW);
  ASSERT_NE(libm, nullptr);
  auto* mode = static_cast<const int*>(dlvsym(libm, "_LIB_VERSION", kOldVersion));
  if (mode == nullptr) GTEST_SKIP() << "this glibc has no _LIB_VERSION";
  EXPECT_EQ(*mode, 2) << "_LIB_VERSION is not _POSIX_";
}

// log of a number below zero is the one place where the versions differ: the old wrapper returns
// a NaN with the sign bit clear, the new code the x86 default NaN, sign bit set. The library never
// asks: it takes log of a probability divided by a positive sum, and the argument checks refuse
// negative probabilities. So log is compared bit for bit on everything else (-0 and every NaN
// included), and below zero only as "NaN in both".
std::vector<double> NotBelowZero(const std::vector<double>& xs) {
  std::vector<double> out;
  for (double x : xs) {
    if (!(x < 0)) out.push_back(x);
  }
  return out;
}

TEST_F(LibmVersions, ExpAtEdges) { ExpectSameBits(old_exp, new_exp, Edges()); }
TEST_F(LibmVersions, LogAtEdges) { ExpectSameBits(old_log, new_log, NotBelowZero(Edges())); }

TEST_F(LibmVersions, LogBelowZeroIsNaNInBoth) {
  for (double x : {-0x1p-1074, -DBL_MIN, -0.5, -1.0, -DBL_MAX, -kInf}) {
    EXPECT_TRUE(std::isnan(old_log(x))) << x;
    EXPECT_TRUE(std::isnan(new_log(x))) << x;
  }
}

// The errors the library meets: exp overflowing to +Inf and underflowing to +0, log(0) = -Inf.
TEST_F(LibmVersions, ErrorResultsAreTheIeeeOnes) {
  for (Fn exp_fn : {old_exp, new_exp}) {
    EXPECT_EQ(Bits(exp_fn(710.0)), Bits(kInf));
    EXPECT_EQ(Bits(exp_fn(-746.0)), Bits(0.0));
    EXPECT_EQ(Bits(exp_fn(-kInf)), Bits(0.0));
  }
  for (Fn log_fn : {old_log, new_log}) {
    EXPECT_EQ(Bits(log_fn(0.0)), Bits(-kInf));
    EXPECT_EQ(Bits(log_fn(-0.0)), Bits(-kInf));
  }
}

// Arguments as the library forms them: lambda times a score, over the whole range where exp is
// neither 1 nor saturated, and beyond it on both sides.
TEST_F(LibmVersions, ExpOverItsRange) {
  std::mt19937_64 rng(20261218);
  std::uniform_real_distribution<double> wide(-800.0, 800.0);
  std::uniform_real_distribution<double> small(-2.0, 2.0);
  std::vector<double> xs;
  for (int i = 0; i < 1000000; i++) xs.push_back(wide(rng));
  for (int i = 0; i < 1000000; i++) xs.push_back(small(rng));
  for (int i = 0; i < 1000000; i++) xs.push_back(FromBits(rng()));  // any double at all
  for (int s = -1000; s <= 1000; s++) {
    for (double lambda : {0.3176, 1.3740631224599755, 1e-9, 0.693147180559945}) {
      xs.push_back(lambda * s);
    }
  }
  ExpectSameBits(old_exp, new_exp, xs);
}

// log is called on a normalised probability: anything in [0, 1], subnormals included.
TEST_F(LibmVersions, LogOfProbabilitiesAndBeyond) {
  std::mt19937_64 rng(20261219);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<double> xs;
  for (int i = 0; i < 1000000; i++) xs.push_back(unit(rng));
  // Uniform in the bit pattern from +0 to 1.0: every binade of [0, 1] equally often.
  for (int i = 0; i < 1000000; i++) xs.push_back(FromBits(rng() % (Bits(1.0) + 1)));
  for (int i = 0; i < 1000000; i++) xs.push_back(FromBits(rng() >> 1));  // huge and NaN too
  ExpectSameBits(old_log, new_log, NotBelowZero(xs));
}

}  // namespace
