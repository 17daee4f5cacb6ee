// The series of the K computation: its result, and the plain series that every kernel matches.
// The blocked kernels share one signature (SeriesFunction, kernels.h). Internal to stats/.
#pragma once

#include "stats.h"
#include "stats/series/plan.h"

namespace vardelune {

struct SeriesResult {
  double Sum = 0;
  int32_t terms = 0;
  Kernel kernel = Kernel::Plain;  // set by the kernel body that ran
};

// It and every blocked kernel return false, having written nothing to a table it did not get, when
// the table cannot be allocated. The blocked kernels follow a plan that PlanSeries made for them
// (which checks what they require). observer may be null.
bool PlainSeries(const ScoreDistribution& dist, const LambdaFit& fit, const PassObserver* observer,
                 SeriesResult* out);

}  // namespace vardelune
