// The blocked kernel for any x86-64: SSE2, two doubles a vector. No target region: the baseline
// instruction set is this file's.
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

bool PortableSeries(const SeriesPlan& plan, const ScoreDistribution& dist, const LambdaFit& fit,
                    const PassObserver* observer, SeriesResult* out) {
  typedef double V2 __attribute__((vector_size(16)));
  return RunPlan<V2>(plan, dist, fit, observer, out);
}

}  // namespace vardelune
