#include <cmath>

#include "stats.h"

namespace vardelune {

Check CheckScoreRange(int32_t low, int32_t high) noexcept {
  if (low > 0 || high < 0) return {Problem::ExcludesZero, 0};
  // Both sizes are formed in 64 bits, where they cannot overflow, and compared with int32_t.
  const int64_t range = int64_t{high} - int64_t{low};
  if (range + 1 > INT32_MAX || int64_t{kMaxTerms} * range + 1 > INT32_MAX) {
    return {Problem::TooWide, 0};
  }
  return {};
}

Check CheckProbabilities(int32_t low, int32_t high, const double* pr) noexcept {
  const int32_t n = high - low + 1;
  double sum = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (!IsProbability(pr[i])) return {Problem::BadValue, i};
    sum = sum + pr[i];
  }
  // Finite, non-negative terms: the sum is finite unless a partial sum overflowed, and then it
  // stays +inf. It is the same sum NormalizeScores forms.
  if (std::isinf(sum)) return {Problem::SumOverflows, 0};
  return {};
}

}  // namespace vardelune
