// The main of the test binary that runs as init inside the emulated machine (avx512_under_bochs.sh
// builds and boots it). It first asks whether the emulator's FMA gives the exact error of a
// product: the AVX-512 kernel (as every kernel whose row says so) takes a product's error in its
// exact products from one FMA, so where that error is wrong, a test built to check an FMA-based
// product against the hardware multiply could fail for the emulator's sake, or pass for it. Those
// tests are then left out and reported unverified, by name; everything else runs. Its output goes
// to the serial console, and the last line carries the exit status back to the host.
#include <gtest/gtest.h>
#include <sys/io.h>
#include <sys/reboot.h>
#include <termios.h>
#include <unistd.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

typedef double V8 __attribute__((vector_size(64)));

[[gnu::target("avx512f,fma"), gnu::noinline]] double ScalarError(double a, double b) {
  return __builtin_fma(a, b, -(a * b));
}

[[gnu::target("avx512f,fma"), gnu::noinline]] void LaneErrors(const double* a, const double* b,
                                                              double* e) {
  V8 va, vb, x, r;
  __builtin_memcpy(&va, a, sizeof va);
  __builtin_memcpy(&vb, b, sizeof vb);
  x = va * vb;
  r = V8{__builtin_fma(va[0], vb[0], -x[0]), __builtin_fma(va[1], vb[1], -x[1]),
         __builtin_fma(va[2], vb[2], -x[2]), __builtin_fma(va[3], vb[3], -x[3]),
         __builtin_fma(va[4], vb[4], -x[4]), __builtin_fma(va[5], vb[5], -x[5]),
         __builtin_fma(va[6], vb[6], -x[6]), __builtin_fma(va[7], vb[7], -x[7])};
  __builtin_memcpy(e, &r, sizeof r);
}

// a * b - fl(a * b) without an FMA (Dekker's product with Veltkamp's split): exact for operands in
// [1, 2), whose halves multiply without rounding.
double DekkerError(double a, double b) {
  const double c = 134217729.0;  // 2^27 + 1
  const double ta = c * a, ah = ta - (ta - a), al = a - ah;
  const double tb = c * b, bh = tb - (tb - b), bl = b - bh;
  const double x = a * b;
  return ((ah * bh - x) + ah * bl + al * bh) + al * bl;
}

uint64_t Bits(double d) { return std::bit_cast<uint64_t>(d); }

// How many of kPairs products get a wrong error from the scalar or the eight-lane instruction: a
// reproducer (its exact error, 0x1.9ac6c38fe4p-63, worked out in rational arithmetic) and pairs
// in [1, 2) from a fixed generator.
constexpr int kPairs = 4096;

int FmaFaults() {
  int faults = 0;
  const double a0 = std::bit_cast<double>(uint64_t{0x3ff70ca9ca1388ba});
  const double b0 = std::bit_cast<double>(uint64_t{0x3ff2e965e1db9134});
  const double want0 = 0x1.9ac6c38fe4p-63;
  if (Bits(DekkerError(a0, b0)) != Bits(want0)) {
    std::printf("fma check: Dekker's product disagrees with the reproducer's error\n");
    return -1;
  }
  uint64_t s = 0x9e3779b97f4a7c15u;
  double a[8], b[8], e[8];
  for (int i = 0; i < kPairs / 8; ++i) {
    for (int l = 0; l < 8; ++l) {
      if (i == 0 && l == 0) {
        a[l] = a0, b[l] = b0;
        continue;
      }
      s = s * 6364136223846793005u + 1442695040888963407u;
      a[l] = std::bit_cast<double>(0x3ff0000000000000u | (s >> 12));
      s = s * 6364136223846793005u + 1442695040888963407u;
      b[l] = std::bit_cast<double>(0x3ff0000000000000u | (s >> 12));
    }
    LaneErrors(a, b, e);
    for (int l = 0; l < 8; ++l) {
      const double want = DekkerError(a[l], b[l]);
      const double scalar = ScalarError(a[l], b[l]);
      if (Bits(e[l]) != Bits(want) || Bits(scalar) != Bits(want)) {
        if (faults++ < 4) {
          std::printf("fma check: a = %a, b = %a: error %a, scalar %a, eight lanes %a\n", a[l],
                      b[l], want, scalar, e[l]);
        }
      }
    }
  }
  return faults;
}

// Writing "Shutdown" to port 0x8900 ends a Bochs simulation; power-off is the fallback elsewhere.
void PowerOff() {
  if (ioperm(0x8900, 1, 1) == 0) {
    for (const char* c = "Shutdown"; *c != '\0'; ++c) outb(static_cast<unsigned char>(*c), 0x8900);
  }
  sync();
  reboot(RB_POWER_OFF);
  for (;;) pause();
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // /cases, in the guest only: the filters (gtest's, without their '-') of the cases to run, of
  // those left out, and of those that need an exact FMA. Without it this is a plain test binary
  // (the host lists its cases with it). VARDELUNE_GUEST_CASES names another file, to run the
  // guest's steps on the host.
  const char* file = std::getenv("VARDELUNE_GUEST_CASES");
  std::ifstream in(file != nullptr ? file : "/cases");
  if (!in) return RUN_ALL_TESTS();
  std::string cases, leftOut, fmaCases;
  std::getline(in, cases);
  std::getline(in, leftOut);
  std::getline(in, fmaCases);
  const int faults = FmaFaults();
  if (faults < 0) {
    std::printf("vardelune-fma unchecked\nvardelune-guest-exit 3\n");
    std::fflush(stdout);
    tcdrain(STDOUT_FILENO);
    if (getpid() == 1) PowerOff();
    return 3;
  }
  std::printf("vardelune-fma %s (%d of %d products' errors wrong, scalar or in eight lanes)\n",
              faults == 0 ? "exact" : "faulty", faults, kPairs);
  GTEST_FLAG_SET(color, "no");
  GTEST_FLAG_SET(filter, faults == 0 ? cases + ":" + fmaCases + "-" + leftOut
                                     : cases + "-" + leftOut + ":" + fmaCases);
  std::fflush(stdout);
  const int status = RUN_ALL_TESTS();
  std::printf("vardelune-guest-exit %d\n", status);
  std::fflush(stdout);
  // The serial port sends slower than the program writes: everything must be out before the
  // simulation ends.
  tcdrain(STDOUT_FILENO);
  if (getpid() == 1) PowerOff();
  return status;
}
