// The blocked kernel in AVX2, four doubles a vector, without FMA. Everything from the kernel body
// on is compiled for AVX2, helpers included; the headers before the region stay baseline code.
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "exact_product_standin.h"
#include "series.h"

#pragma GCC push_options
#pragma GCC target("avx2")
#include "series_kernel.h"

namespace vardelune {

bool Avx2Series(const ScoreDistribution& dist, const LambdaFit& fit,
                const PassObserver* observer, SeriesResult* out) {
  typedef double V4 __attribute__((vector_size(32)));
  return BlockedSeries<V4, 8, false, true>(dist, fit, observer, Kernel::Avx2, out);
}

}  // namespace vardelune
#pragma GCC pop_options
