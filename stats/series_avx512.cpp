// The blocked kernel in AVX-512F, eight doubles a vector. Everything from the kernel body on is
// compiled for AVX-512F, helpers included; the headers before the region stay baseline code.
// AVX-512F has FMA, which the exact product may use for a product's rounding error (never in the
// ordered arithmetic).
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "exact_product_standin.h"
#include "series.h"

#pragma GCC push_options
#pragma GCC target("avx512f")
#include "series_kernel.h"

namespace vardelune {

bool Avx512Series(const ScoreDistribution& dist, const LambdaFit& fit,
                  const PassObserver* observer, SeriesResult* out) {
  typedef double V8 __attribute__((vector_size(64)));
  return BlockedSeries<V8, 4, true, true>(dist, fit, observer, Kernel::Avx512, out);
}

}  // namespace vardelune
#pragma GCC pop_options
