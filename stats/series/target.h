// The target region of a kernel file, written once. A kernel file defines
//   VARDELUNE_SERIES_ENTRY         the name of its function (series.h declares it),
//   VARDELUNE_SERIES_VECTOR_BYTES  the width of its vectors,
//   VARDELUNE_SERIES_TARGET        for an instruction set beyond the baseline, the target as GCC
//                                  and clang spell it ("avx2", "avx512f"),
// and includes this file, once, as all it does. Everything from the kernel body on, down to the
// smallest helper, is then compiled for that target and stays internal to the file; the headers
// before the region stay baseline code. A test that needs a piece of the body compiled for a
// target names its own file as VARDELUNE_TARGET_BODY instead, which is then the region's content.
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <utility>

#include "stats/series/series.h"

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

namespace vardelune {

bool VARDELUNE_SERIES_ENTRY(const SeriesPlan& plan, const ScoreDistribution& dist,
                            const LambdaFit& fit, const PassObserver* observer, SeriesResult* out) {
  typedef double V __attribute__((vector_size(VARDELUNE_SERIES_VECTOR_BYTES)));
  return RunPlan<V>(plan, dist, fit, observer, out);
}

}  // namespace vardelune
#endif

#ifdef VARDELUNE_SERIES_TARGET
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif
