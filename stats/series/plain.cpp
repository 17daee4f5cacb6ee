#include <cmath>
#include <cstddef>

#include "stats/series/series.h"

namespace vardelune {

// The series exactly as it is defined, one operation after another: the reference that every
// faster kernel must match bit for bit.
//
// After pass j, P[k] is the probability that a sum of j scores equals lo + k. The table is updated
// in place from the top index down: entry k reads only P[k - i] with i >= 0, all still from the
// previous pass.
bool PlainSeries(const ScoreDistribution& dist, const LambdaFit& fit, const PassObserver* observer,
                 SeriesResult* out) {
  const double* p = dist.p.get();
  const int32_t low = dist.low;
  const int32_t high = dist.high;
  const int32_t range = dist.range;

  double* P = AllocateDoubles(static_cast<std::size_t>(kMaxTerms) * range + 1);
  if (P == nullptr) return false;
  P[0] = 1;
  double sum = 1;
  double Sum = 0;
  int32_t lo = 0;
  int32_t hi = 0;
  int32_t j = 1;
  while (j <= kMaxTerms && sum > kTermTolerance) {
    int32_t first = range;
    int32_t last = range;
    hi = hi + high;
    lo = lo + low;
    for (int32_t k = hi - lo; k >= 0; --k) {
      double v = 0;
      for (int32_t i = first; i <= last; ++i) v = v + P[k - i] * p[i];
      if (first != 0) --first;
      if (k <= range) --last;
      P[k] = v;
    }
    if (observer != nullptr) observer->table(observer->context, j, P, int64_t{hi} - lo + 1);
    double temp = std::exp(static_cast<double>(lo - 1) * fit.lambda);
    sum = 0;
    for (int32_t s = lo; s < 0; ++s) {
      temp = temp * fit.beta;
      sum = sum + P[s - lo] * temp;
    }
    for (int32_t s = 0; s <= hi; ++s) sum = sum + P[s - lo];
    sum = sum / static_cast<double>(j);
    Sum = Sum + sum;
    j = j + 1;
  }
  FreeDoubles(P);

  out->Sum = Sum;
  out->terms = j - 1;
  out->kernel = Kernel::Plain;
  return true;
}

}  // namespace vardelune
