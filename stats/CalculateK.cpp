#include <cfloat>
#include <cmath>

#include "stats/series/kernels.h"

namespace vardelune {

std::optional<KFit> CalculateKFit(const ScoreDistribution& dist, const LambdaFit& fit,
                                  Kernel kernel, const PassObserver* observer) {
  const SeriesPlan plan = PlanSeries(dist, fit, kernel);
  SeriesResult series;
  const KernelRow* row = FindKernelRow(plan.kernel);  // none for the plain series
  const bool ok = row != nullptr ? row->series(plan, dist, fit, observer, &series)
                                 : PlainSeries(dist, fit, observer, &series);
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
