#include <cfloat>
#include <cmath>

#include "cpu.h"
#include "series.h"

namespace vardelune {
namespace {

// The blocked kernels skip and pad with zero terms, which is exact only when every probability is
// finite and not negative (then so is every table entry); a -0 probability, which NormalizeScores
// keeps, is fine: x + (-0) == x for every x. They keep every multiply away from subnormal numbers
// by bounds that need every nonzero probability normal, lambda zero or normal, and beta finite and
// at least 1/2. Anything else, such as the NaNs that an all-zero input normalises to or the
// infinite lambda of an underflowing start weight, takes the plain path.
bool BlockedKernelsCover(const ScoreDistribution& dist, const LambdaFit& fit) {
  for (int32_t i = 0; i <= dist.range; ++i) {
    const double v = dist.p[i];
    if (!IsProbability(v) || (v != 0 && v < DBL_MIN)) return false;
  }
  const double lambda = std::fabs(fit.lambda);
  return (lambda == 0 || (lambda >= DBL_MIN && lambda <= DBL_MAX)) && fit.beta >= 0.5 &&
         fit.beta <= DBL_MAX;
}

}  // namespace

std::optional<KFit> CalculateKFit(const ScoreDistribution& dist, const LambdaFit& fit,
                                  Kernel kernel, const PassObserver* observer) {
  kernel = RunnableKernel(kernel);
  if (kernel != Kernel::Plain && !BlockedKernelsCover(dist, fit)) kernel = Kernel::Plain;

  SeriesResult series;
  bool ok = false;
  switch (kernel) {
#if defined(__x86_64__)  // elsewhere RunnableKernel never gives these
    case Kernel::Avx512: ok = Avx512Series(dist, fit, observer, &series); break;
    case Kernel::Avx2: ok = Avx2Series(dist, fit, observer, &series); break;
#endif
    case Kernel::Portable: ok = PortableSeries(dist, fit, observer, &series); break;
    default: ok = PlainSeries(dist, fit, observer, &series); break;
  }
  if (!ok) return std::nullopt;

  KFit out;
  out.Sum = series.Sum;
  out.terms = series.terms;
  out.kernel = series.kernel;
  out.span = ScoreSpan(dist);
  const double d = static_cast<double>(out.span);
  out.K = (d * std::exp(-2 * out.Sum)) / ((1 - std::exp(-fit.lambda * d)) * fit.slope);
  return out;
}

std::optional<double> CalculateK(const ScoreDistribution& dist, const LambdaFit& fit) {
  const std::optional<KFit> k = CalculateKFit(dist, fit);
  if (!k) return std::nullopt;
  return k->K;
}

}  // namespace vardelune
