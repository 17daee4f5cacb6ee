// The target region of a kernel file, written once. A kernel file defines
//   VARDELUNE_SERIES_KERNEL  its name, as in its row of stats/kernel_table.h ("avx2"),
//   VARDELUNE_SERIES_TARGET  for an instruction set beyond the baseline, the target as GCC and
//                            clang spell it ("avx2", "avx512f"),
// and includes this file, once, as all it does. The kernel body (stats/series/body/) is then
// compiled for that target inside the kernel's own namespace, vardelune::series_<name>, down to
// the smallest helper, and so are the exact products it uses: a non-template inline function of
// theirs is a shared (weak) symbol, and compiled for two targets under one name, the linker would
// keep one copy for both. The body's helpers stay internal to the file. The row gives the body its
// lanes, whether its exact products may take an FMA, and which drivers its plans can name. A test
// that needs a piece of the body compiled for a kernel's target names its own file as
// VARDELUNE_TARGET_BODY instead, which is then the region's content.
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <utility>

#include "stats/series/kernels.h"

#define VARDELUNE_SERIES_CAT2(a, b) a##b
#define VARDELUNE_SERIES_CAT(a, b) VARDELUNE_SERIES_CAT2(a, b)
#define VARDELUNE_SERIES_NAMESPACE VARDELUNE_SERIES_CAT(series_, VARDELUNE_SERIES_KERNEL)
#define VARDELUNE_SERIES_STRING2(a) #a
#define VARDELUNE_SERIES_STRING(a) VARDELUNE_SERIES_STRING2(a)

namespace vardelune::VARDELUNE_SERIES_NAMESPACE {

// This kernel's row of the table. A name without a row stops the compilation here: kRow's
// initializer then reads through a null pointer, which no constant expression may.
constexpr const KernelRow* RowNamed(std::string_view name) {
  for (const KernelRow& row : kKernelRows) {
    if (row.name == name) return &row;
  }
  return nullptr;
}
inline constexpr const KernelRow& kRow =
    *RowNamed(VARDELUNE_SERIES_STRING(VARDELUNE_SERIES_KERNEL));

// What the row says of the kernel, against the target that its file names: a wrong entry would
// give the same bits (every kernel does) at a cost no test sees.
constexpr bool TargetHas(std::string_view target, std::string_view feature) {
  while (!target.empty()) {
    const std::size_t comma = target.find(',');
    if (target.substr(0, comma) == feature) return true;
    target = comma == std::string_view::npos ? std::string_view() : target.substr(comma + 1);
  }
  return false;
}
#ifdef VARDELUNE_SERIES_TARGET
inline constexpr std::string_view kTarget = VARDELUNE_SERIES_TARGET;
#else
inline constexpr std::string_view kTarget;
#endif
inline constexpr bool kTargetAvx512 = TargetHas(kTarget, "avx512f");
static_assert(kRow.lanes == 2 ||
                  (kRow.lanes == 4 && (TargetHas(kTarget, "avx2") || kTargetAvx512)) ||
                  (kRow.lanes == 8 && kTargetAvx512),
              "the row's lanes are not a vector of the kernel's target");
// Without FMA in the target, each lane's FMA would be a call to libm's fma: exact, but slow.
static_assert(!kRow.fusedErrors || TargetHas(kTarget, "fma") || kTargetAvx512,
              "the row takes the exact products' FMA, which the target lacks");
static_assert(!kRow.interleaves || kRow.lanes >= 4,
              "the interleaved chain needs sixteen registers of 256 bits or more");

}  // namespace vardelune::VARDELUNE_SERIES_NAMESPACE

#define VARDELUNE_PRAGMA(text) _Pragma(#text)
#ifdef VARDELUNE_SERIES_TARGET
#if defined(__clang__)
#define VARDELUNE_TARGET_PUSH(isa) \
  VARDELUNE_PRAGMA(clang attribute push(__attribute__((target(isa))), apply_to = function))
VARDELUNE_TARGET_PUSH(VARDELUNE_SERIES_TARGET)
// clang checks a call's vector arguments against both functions' targets before it inlines, so
// there the exact product's templates must be compiled inside the region too; GCC inlines the
// baseline templates into the region's functions.
#include "stats/series/exact_product.h"
#else
#include "stats/series/exact_product.h"
#define VARDELUNE_TARGET_PUSH(isa) VARDELUNE_PRAGMA(GCC target(isa))
#pragma GCC push_options
VARDELUNE_TARGET_PUSH(VARDELUNE_SERIES_TARGET)
#endif
#endif

#ifdef VARDELUNE_TARGET_BODY
#include VARDELUNE_TARGET_BODY
#else
#include "stats/series/body/kernel.h"

namespace vardelune::VARDELUNE_SERIES_NAMESPACE {

bool Series(const SeriesPlan& plan, const ScoreDistribution& dist, const LambdaFit& fit,
            const PassObserver* observer, SeriesResult* out) {
  typedef double V __attribute__((vector_size(kRow.lanes * sizeof(double))));
  return RunPlan<V>(plan, dist, fit, observer, out);
}

}  // namespace vardelune::VARDELUNE_SERIES_NAMESPACE
#endif

#ifdef VARDELUNE_SERIES_TARGET
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif
