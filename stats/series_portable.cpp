// The blocked kernel for any CPU: two doubles a vector, SSE2 on x86-64 and Advanced SIMD on
// aarch64. No target region: the baseline instruction set is this file's.
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "exact_product.h"
#include "series.h"
#include "series_kernel.h"

namespace vardelune {

// Eight accumulators keep both add pipes busy through the add latency and leave registers for the
// broadcast weight and the products.
bool PortableSeries(const ScoreDistribution& dist, const LambdaFit& fit,
                    const PassObserver* observer, SeriesResult* out) {
  typedef double V2 __attribute__((vector_size(16)));
  if (ScatteredProbabilities(dist)) {
    return BlockedSeries<V2, 8, 1, false, false, true>(dist, fit, observer, Kernel::Portable, out);
  }
  return BlockedSeries<V2, 8, 1, false, false, false>(dist, fit, observer, Kernel::Portable, out);
}

}  // namespace vardelune
