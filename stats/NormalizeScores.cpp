#include <cstdint>
#include <cstring>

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

double LeastNonzeroProbability(const ScoreDistribution& dist) noexcept {
  // Two lanes at a time: zeros count as 1, and `v < m ? v : m` is one minpd.
  typedef double V2 __attribute__((vector_size(16)));
  typedef int64_t M2 __attribute__((vector_size(16)));
  const V2 one = {1, 1};
  V2 m0 = one, m1 = one;
  const double* p = dist.p.get();
  int32_t i = 0;
  for (; i + 3 <= dist.range; i += 4) {
    V2 a, b;
    std::memcpy(&a, p + i, sizeof a);
    std::memcpy(&b, p + i + 2, sizeof b);
    a = a + (V2)((M2)(a == 0) & (M2)one);
    b = b + (V2)((M2)(b == 0) & (M2)one);
    m0 = a < m0 ? a : m0;
    m1 = b < m1 ? b : m1;
  }
  double q = 1;
  for (; i <= dist.range; ++i) q = p[i] != 0 && p[i] < q ? p[i] : q;
  for (const double m : {m0[0], m0[1], m1[0], m1[1]}) q = m < q ? m : q;
  return q;
}

}  // namespace vardelune
