#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "stats.h"
#include "stats/series/exact_product.h"

namespace vardelune {

namespace {

constexpr double kNever = std::numeric_limits<double>::infinity();

// The least weight from which a pass's products cannot meet a subnormal while beta >= 1: with
// temp >= w >= 2^-1022, temp * beta >= temp stays normal (or infinite) and so does every later
// weight; p[i] is 0 or at least the least nonzero probability q >= 2^(f - 1023), f its exponent
// field, so with w = 2^(1 - f) the product p[i] * temp is 0 or at least 2^-1022; and s * temp2
// has |s| >= 1 or s = 0. Weights that are all zero meet nothing either. A subnormal probability
// would be a subnormal operand: then no weight is enough, and Product decides product by product.
double PlainWeight(const ScoreDistribution& dist) {
  const double q = LeastNonzeroProbability(dist);
  if (!(q >= 0x1p-1022)) return kNever;  // a subnormal (or negative) probability
  // q lies in [2^(f - 1023), 2^(f - 1022)) with 1 <= f <= 1023 (q <= 1): w = 2^(1 - f), normal.
  uint64_t f;
  std::memcpy(&f, &q, sizeof f);
  f >>= 52;
  const uint64_t wbits = (1024 - f) << 52;
  double w;
  std::memcpy(&w, &wbits, sizeof w);
  return w;
}

}  // namespace

// Newton's method for the positive root of f(lambda) = sum_s p(s) e^(lambda s) - 1.
//
// The start, -ln p(high) / high, makes the top term p(high) e^(lambda high) exactly 1, so f >= 0
// there: the start lies at or above the root, and f being convex and increasing above the root,
// every exact correction is positive and lambda falls towards the root. The loop goes on while the
// signed ratio delta / lambda exceeds 1e-6, so zero, negative and NaN ratios all end it.
//
// Why kMaxNewtonPasses is out of reach inside the domain (low < 0 < high, p(high) > 0, a negative
// mean score):
//  * The start is at most -ln(4.9e-324) / high < 745 / high.
//  * While A = sum over s > 0 of p(s) e^(lambda s) is at least 2, f >= A - 1 >= A / 2 and
//    f' <= high * A, so each correction is at least 1 / (2 high): this phase lasts fewer than
//    2 * 745 = 1490 passes, whatever the scheme.
//  * Below that the iterates fall monotonically to the root, quadratically near a simple root and
//    by about half the distance per pass near a double one (a mean close to 0), and the loop ends
//    at the latest when rounding noise in y - 1 makes a correction zero or negative, some 60
//    halvings on. Over ten thousand random schemes with means from -0.5 down to -1e-16 the worst
//    took 34 passes.
// So in-domain calls end after a few dozen passes and within about 1600 in any case.
//
// Every other call ends by itself too. A pass follows only if delta / lambda > 1e-6 for the
// corrected lambda, so delta and lambda have the same sign and the lambda before the correction,
// lambda + delta, is larger in magnitude by a factor of at least 1 + 1e-6 (rounding aside):
// lambda keeps its sign and shrinks pass by pass, and cannot swing back and forth. (A lambda of
// exactly 0 can buy one more pass, after which the ratio is -1 or NaN.) From a start of at most 745
// it can shrink by that factor only some 7.5e8 times before it would pass the smallest subnormal.
// For a mean score of 0 or above the descent ends near the root at 0 once rounding noise decides
// y - 1: about 1.9 million random such schemes (scores up to +-20) took at most 37 passes, and
// only a tiny p(high), whose long first phase is the one bounded above, took more (some 640 when
// fuzzing). So kMaxNewtonPasses only bounds the cost, to 100000 passes over the scores where the
// argument alone allows some 7.5e8.
LambdaFit CalculateLambda(const ScoreDistribution& dist) {
  const double* p = dist.p.get();
  const int32_t low = dist.low;
  const int32_t high = dist.high;

  LambdaFit fit;
  double lambda = -std::log(p[dist.range]) / static_cast<double>(high);
  const double below = static_cast<double>(low - 1);
  const double plainWeight = PlainWeight(dist);
  double delta;
  do {
    fit.beta = std::exp(lambda);
    // Each weight e^(lambda s) is one product from the weight below it, starting just below low:
    // two calls to exp per pass whatever the range.
    double temp = std::exp(below * lambda);
    double y = 0;
    double slope = 0;
    // When e^((low - 1) lambda) is tiny, the first weights and their products are subnormal, and
    // on some cores a multiply that meets a subnormal is very slow. Product forms those without
    // one, with the same bits as the plain multiply. The weights only grow while beta >= 1, so
    // once one reaches plainFrom (or the weights are all zero) the rest of the pass is plain.
    const double plainFrom = fit.beta >= 1 ? plainWeight : kNever;
    int32_t i = 0;
    for (; i <= dist.range && !(temp >= plainFrom || (temp == 0 && plainFrom < kNever)); ++i) {
      temp = Product(temp, fit.beta);
      const double temp2 = Product(p[i], temp);
      y = y + temp2;
      slope = slope + Product(static_cast<double>(low + i), temp2);
    }
    for (; i <= dist.range; ++i) {
      temp = PlainProduct(temp, fit.beta);
      const double temp2 = PlainProduct(p[i], temp);
      y = y + temp2;
      slope = slope + PlainProduct(static_cast<double>(low + i), temp2);
    }
    fit.slope = slope;
    delta = (y - 1) / slope;
    lambda = lambda - delta;
    ++fit.passes;
  } while (delta / lambda > kLambdaTolerance && fit.passes < kMaxNewtonPasses);
  fit.lambda = lambda;
  return fit;
}

}  // namespace vardelune
