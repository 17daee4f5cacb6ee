// The series of the K computation, behind one signature per kernel. Internal to stats/.
#pragma once

#include "stats.h"

namespace vardelune {

struct SeriesResult {
  double Sum = 0;
  int32_t terms = 0;
  Kernel kernel = Kernel::Plain;  // set by the kernel body that ran
};

// Where the convolution is short (few nonzero probabilities) the term chains set the pace, and
// summing two passes' chains side by side beats carrying one through the next pass's convolution
// (measured on an Intel core: 10-30 % at ranges 2-15, for BLOSUM62 and the sparse schemes, less at
// range 30, and at range 60 and above the interleaved chain is as fast or faster). The
// pairs need a second table, so wide schemes keep to one.
inline constexpr int32_t kPairsUpToRange = 1024;
inline constexpr int32_t kPairsBelowNonzeros = 48;

// The nonzero probabilities of a scheme, and the runs of consecutive ones they form.
struct NonzeroRuns {
  int32_t nonzeros = 0;
  int32_t runs = 0;
};

inline NonzeroRuns CountNonzeroRuns(const ScoreDistribution& dist) {
  NonzeroRuns n;
  for (int32_t i = 0; i <= dist.range; ++i) {
    if (dist.p[i] == 0) continue;
    ++n.nonzeros;
    if (i == 0 || dist.p[i - 1] == 0) ++n.runs;
  }
  return n;
}

inline bool SumsInPairs(const ScoreDistribution& dist) {
  return dist.range <= kPairsUpToRange && CountNonzeroRuns(dist).nonzeros < kPairsBelowNonzeros;
}

// Where the nonzero probabilities lie scattered, in runs of fewer than two on average, the
// convolution walks them one by one: by runs it would spend more on starting each run than on its
// terms (measured on an Intel core: 3-8 % on a scheme with 80 % zeros, depending on the kernel).
// Dense schemes keep the runs, whose loop suits them better (walked one by one, BLOSUM62 takes
// 5-10 % longer).
inline bool ScatteredProbabilities(const ScoreDistribution& dist) {
  const NonzeroRuns n = CountNonzeroRuns(dist);
  return n.nonzeros < 2 * n.runs;
}

// Each returns false, having written nothing to a table it did not get, when the table cannot be
// allocated. The blocked kernels require what BlockedKernelsCover (CalculateK.cpp) checks.
// observer may be null.
bool PlainSeries(const ScoreDistribution& dist, const LambdaFit& fit, const PassObserver* observer,
                 SeriesResult* out);
bool PortableSeries(const ScoreDistribution& dist, const LambdaFit& fit,
                    const PassObserver* observer, SeriesResult* out);
bool Avx2Series(const ScoreDistribution& dist, const LambdaFit& fit, const PassObserver* observer,
                SeriesResult* out);
bool Avx512Series(const ScoreDistribution& dist, const LambdaFit& fit, const PassObserver* observer,
                  SeriesResult* out);

}  // namespace vardelune
