// The blocked kernel in AVX2, four doubles a vector, without FMA. Everything from the kernel body
// on is compiled for AVX2, helpers included; the headers before the region stay baseline code.
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "series.h"

// Every function defined from here to the end of the region is compiled for avx2.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
// clang checks a call's vector arguments against both functions' targets before it inlines, so
// there the exact product's templates must be compiled inside the region too; GCC inlines the
// baseline templates into the region's functions.
#include "exact_product.h"
#else
#include "exact_product.h"
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
#include "series_kernel.h"

namespace vardelune {

bool Avx2Series(const SeriesPlan& plan, const ScoreDistribution& dist, const LambdaFit& fit,
                const PassObserver* observer, SeriesResult* out) {
  typedef double V4 __attribute__((vector_size(32)));
  return RunPlan<V4>(plan, dist, fit, observer, out);
}

}  // namespace vardelune
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
