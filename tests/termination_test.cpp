// The longest Newton descents inside the domain. A p(high) as small as a normal double allows puts
// the start near 708 / high, and a likelier score just below high keeps every correction near
// 1 / (high - 1) for as long as its term dominates the sum: some 700 passes before the root is
// near, where typical schemes take a few dozen. CalculateLambda.cpp bounds every in-domain call by
// about 1600 passes, far below kMaxNewtonPasses; these are the cases that come closest. (A p(high)
// below about 1 / DBL_MAX, 5.6e-309, would make the first pass's top weight, about 1 / p(high),
// overflow instead, and the call would end at once with NaN; subnormal values above that, such as
// 1e-308, still give a descent like these and finite results.)
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "stats.h"

namespace vardelune {
namespace {

TEST(Termination, LongestNewtonDescentsInsideTheDomainStayFarBelowTheCap) {
  for (int32_t high : {3, 10, 100, 299}) {
    for (double eps : {1e-2, 1e-4, 1e-6}) {
      // Scores -1..high: p(high) tiny, p(high - 1) (high - 1) = 1/2, p(-1) = 1/2 + eps, the rest at
      // score 0, so the mean is -eps.
      std::vector<double> pr(static_cast<std::size_t>(high) + 2, 0.0);
      pr[pr.size() - 1] = 4 * std::numeric_limits<double>::min();
      pr[pr.size() - 2] = 0.5 / (high - 1);
      pr[0] = 0.5 + eps;
      pr[1] = 1 - pr[0] - pr[pr.size() - 2];
      const ScoreDistribution dist = NormalizeScores(-1, high, pr.data());
      const LambdaFit fit = CalculateLambda(dist);
      SCOPED_TRACE(testing::Message() << "high " << high << ", mean " << -eps);
      EXPECT_GT(fit.passes, 400);  // a long descent really ran
      EXPECT_LT(fit.passes, 1600);
      EXPECT_TRUE(fit.lambda > 0 && std::isfinite(fit.lambda)) << fit.lambda;
      const KFit k = CalculateKFit(dist, fit).value();
      EXPECT_TRUE(std::isfinite(k.K) && k.K > 0) << k.K;
    }
  }
}

}  // namespace
}  // namespace vardelune
