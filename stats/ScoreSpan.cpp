#include "stats.h"

namespace vardelune {

int32_t ScoreSpan(const ScoreDistribution& dist) {
  const double* p = dist.p.get();
  const int32_t low = dist.low;
  const int32_t high = dist.high;
  // `== 0` is false for NaN, so a NaN entry counts as nonzero. Normalised probabilities that
  // passed the argument checks always have a nonzero entry; the i < high guard only keeps the
  // scan inside p should they not.
  int32_t i = low;
  while (i < high && p[i - low] == 0) ++i;
  int32_t d = -i;
  while (i < high && d > 1) {
    ++i;
    if (!(p[i - low] == 0)) d = gcd(d, i);
  }
  return d;
}

}  // namespace vardelune
