#include "stats.h"

namespace vardelune {

ScoreDistribution NormalizeScores(int32_t low, int32_t high, const double* pr) {
  ScoreDistribution dist;
  dist.low = low;
  dist.high = high;
  dist.range = high - low;
  const int32_t n = dist.range + 1;
  dist.p.reset(AllocateDoubles(static_cast<std::size_t>(n)));
  if (!dist.p) return dist;

  double sum = 0;
  for (int32_t i = 0; i < n; ++i) sum = sum + pr[i];
  // A true division per entry, not a product with 1 / sum: the reciprocal would round twice.
  for (int32_t i = 0; i < n; ++i) dist.p[i] = pr[i] / sum;
  return dist;
}

}  // namespace vardelune
