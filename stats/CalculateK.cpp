#include <cfloat>
#include <cmath>

#include "stats/series/series.h"

namespace vardelune {

std::optional<KFit> CalculateKFit(const ScoreDistribution& dist, const LambdaFit& fit,
                                  Kernel kernel, const PassObserver* observer) {
  const SeriesPlan plan = PlanSeries(dist, fit, kernel);
  SeriesResult series;
  bool ok = false;
  switch (plan.kernel) {
#if defined(__x86_64__)  // elsewhere the plan never names these
    case Kernel::Avx512: ok = Avx512Series(plan, dist, fit, observer, &series); break;
    case Kernel::Avx2: ok = Avx2Series(plan, dist, fit, observer, &series); break;
#endif
    case Kernel::Portable: ok = PortableSeries(plan, dist, fit, observer, &series); break;
    default: ok = PlainSeries(dist, fit, observer, &series); break;
  }
  if (!ok) return std::nullopt;

  KFit out;
  out.Sum = series.Sum;
  out.terms = series.terms;
  out.kernel = series.kernel;
  out.plan = plan;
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
