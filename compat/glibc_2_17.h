// Force-included (-include) into every translation unit of libvardelune.so, so that the library
// imports no glibc symbol version newer than GLIBC_2.17 and loads on the Linux systems that much
// of the JVM world still runs (glibc 2.17 and later). `objdump -T` on the library shows the whole
// import list; tests/portable/check_glibc_versions.sh fails on anything newer.
//
// The only symbols above 2.17 that a build on a current glibc imports are exp and log, whose
// default versions became GLIBC_2.29. On a current glibc the old versions, bound here, are the
// SVID-compatible wrappers around the very same implementation: they return its value unless it
// reports an error, and then return what __kernel_standard makes of the error. In the POSIX error
// mode that is what the new entry points return. POSIX is the mode of every process unless a
// binary linked before glibc 2.27 sets the old _LIB_VERSION variable to _SVID_ or _XOPEN_ (then
// an overflow would give HUGE, FLT_MAX, instead of Inf); nothing in a JVM does, and the test
// checks the mode it runs in. Case by case:
//   - exp(x) with a finite x whose result overflows: +Inf in both; underflow to zero: +0 in both.
//     A NaN or infinite x passes through both untouched (exp(+Inf) = +Inf, exp(-Inf) = +0).
//   - log(x) for x in (0, 1] and NaN: no error, so the wrapper returns the implementation's value.
//     log(+0) and log(-0): -Inf in both. Below zero both give NaN, but not the same one: the old
//     wrapper's has the sign bit clear, the new code's (the x86 default NaN) has it set. No call
//     of the library gets there: p(high) is a non-negative probability over a positive sum.
//     (On aarch64 the default NaN has the sign bit clear; there the versions agree even so.)
// Both set errno and the floating-point exception flags alike; the library reads neither.
// The library calls log only on a normalised probability, in [0, 1], and exp on finite or
// infinite products, so every call it makes gets the same bits from either version.
// tests/portable/libm_versions_test.cpp looks both versions up with dlvsym and compares them bit
// for bit on these cases and a few million more. On an older glibc the old version is that
// glibc's own exp and log, which may differ from a current one in the last bit; the library's
// results then can too, as with any libm.
#pragma once

#if (defined(__x86_64__) || defined(__aarch64__)) && defined(__linux__)
#include <features.h>  // defines __GLIBC__, which nothing else has been included to define yet
#endif
// Each processor's oldest version: x86-64 has had glibc since 2.2.5, aarch64 since 2.17, and
// there the same reasoning holds for exp@GLIBC_2.17 and log@GLIBC_2.17.
#if defined(__x86_64__) && defined(__GLIBC__)
__asm__(".symver exp, exp@GLIBC_2.2.5");
__asm__(".symver log, log@GLIBC_2.2.5");
#elif defined(__aarch64__) && defined(__GLIBC__)
__asm__(".symver exp, exp@GLIBC_2.17");
__asm__(".symver log, log@GLIBC_2.17");
#endif
