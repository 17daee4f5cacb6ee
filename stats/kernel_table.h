// The blocked kernels of the K series, one row each: the one list that the Kernel enum and
// kBlockedKernels (stats.h), the dispatch and the plan (stats/series/kernels.h), each kernel's body
// (stats/series/target.h), the tests, the benchmarks, the fuzzer, the FMA check
// (tests/portable/CMakeLists.txt) and make test's summary (scripts/test_summary.py) all read.
//
//   ROW(Id, name, lanes, fusedErrors, interleaves, smallProducts, runsHere)
//
// Id             the enumerator, Kernel::Id.
// name           the name in results, test and benchmark names (KernelName), and the kernel's
//                namespace vardelune::series_<name>, in which its file stats/series/<name>.cpp
//                compiles the kernel body for its instruction set.
// lanes          doubles per vector.
// fusedErrors    whether its exact products use an FMA: for a product's rounding error, which no
//                rounding can change, or to round a product's subnormal result once, to the bits
//                the multiply gives (exact_product.h, body/small_product.h); nothing else in it
//                may fuse (the FMA check allows fused instructions in this kernel's exact blocks
//                only). Needs FMA in the target.
// interleaves    whether the plan may give it the interleaved driver, which carries a pass's term
//                chain beside the accumulators: it needs sixteen registers of 256 bits or more.
// smallProducts  whether the plan may give it the small-entry products (every kernel now: with
//                Dekker's product for the error where it has no FMA they still pay).
// runsHere       an expression that is true where this CPU and OS run it. libgcc reads cpuid and
//                XGETBV once, in a constructor, and __builtin_cpu_supports reads what it found;
//                it counts AVX2 only where XCR0 shows the OS saving the SSE and YMM state (bits 1
//                and 2), AVX-512F only where it also saves the opmask and ZMM state (bits 5-7).
//
// Each list runs from the narrowest kernel to the one preferred: Best is the last row that this
// CPU runs, and a kernel it cannot run is replaced by the last row before it that it can. A
// kernel is one file, one row here and one line in CMakeLists.txt (CONTRIBUTING.md).
//
// Portable: SSE2 on x86-64, Advanced SIMD on aarch64. Avx2: 256-bit AVX2 without FMA. Avx2Fma:
// AVX2 with FMA, in the exact products only. Avx512: 512-bit AVX-512F, which has FMA.
#pragma once

#define VARDELUNE_KERNELS_EVERYWHERE(ROW) ROW(Portable, portable, 2, false, false, true, true)

#define VARDELUNE_KERNELS_X86_64(ROW)                                   \
  ROW(Avx2, avx2, 4, false, true, true, __builtin_cpu_supports("avx2")) \
  ROW(Avx2Fma, avx2fma, 4, true, true, true,                            \
      __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))  \
  ROW(Avx512, avx512, 8, true, true, true, __builtin_cpu_supports("avx512f"))

// The rows of every platform: every platform has their enumerators and names, so that code that
// names a kernel of another platform compiles everywhere (KernelSupported says it does not run).
#define VARDELUNE_KERNELS_OF_EVERY_PLATFORM(ROW) \
  VARDELUNE_KERNELS_EVERYWHERE(ROW) VARDELUNE_KERNELS_X86_64(ROW)

// The rows of the platform being compiled for.
#if defined(__x86_64__)
#define VARDELUNE_KERNELS(ROW) VARDELUNE_KERNELS_EVERYWHERE(ROW) VARDELUNE_KERNELS_X86_64(ROW)
#else  // aarch64: the portable kernel only, as Advanced SIMD
#define VARDELUNE_KERNELS(ROW) VARDELUNE_KERNELS_EVERYWHERE(ROW)
#endif
