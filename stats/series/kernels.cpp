#include "stats/series/kernels.h"

namespace vardelune {
namespace {

// libgcc reads cpuid and XGETBV once, in a constructor that runs before any of the library's code
// can, and these read what it found: cpuid traps to the hypervisor under KVM, far too slow to ask
// per call, and the library keeps no mutable state of its own to cache it in. libgcc (GCC 12)
// counts AVX2 only where XCR0 shows the OS saving the SSE and YMM state (bits 1 and 2), and
// AVX-512F only where it also saves the opmask, ZMM and upper-ZMM state (bits 5, 6 and 7).
#if defined(__x86_64__)
bool CpuRunsAvx2() noexcept { return __builtin_cpu_supports("avx2"); }
bool CpuRunsAvx512() noexcept { return __builtin_cpu_supports("avx512f"); }
#else
// The AVX kernels are x86-64 code and not built for other processors.
constexpr bool CpuRunsAvx2() noexcept { return false; }
constexpr bool CpuRunsAvx512() noexcept { return false; }
#endif

}  // namespace

bool KernelSupported(Kernel kernel) noexcept {
  switch (kernel) {
    case Kernel::Avx2: return CpuRunsAvx2();
    case Kernel::Avx512: return CpuRunsAvx512();
    default: return true;
  }
}

const char* KernelName(Kernel kernel) noexcept {
  switch (kernel) {
    case Kernel::Plain: return "plain";
    case Kernel::Portable: return "portable";
    case Kernel::Avx2: return "avx2";
    case Kernel::Avx512: return "avx512";
    case Kernel::Best: return "best";
  }
  return "unknown";
}

Kernel BestKernel() noexcept {
  if (CpuRunsAvx512()) return Kernel::Avx512;
  if (CpuRunsAvx2()) return Kernel::Avx2;
  return Kernel::Portable;
}

Kernel RunnableKernel(Kernel asked) noexcept {
  if (asked == Kernel::Best) return BestKernel();
  if (asked == Kernel::Avx512 && !CpuRunsAvx512()) asked = Kernel::Avx2;
  if (asked == Kernel::Avx2 && !CpuRunsAvx2()) asked = Kernel::Portable;
  return asked;
}

}  // namespace vardelune
