#include <cmath>

#include "series.h"

namespace vardelune {
namespace {

// The blocked kernels skip and pad with terms that are zero, which is exact only when every
// probability is finite and not negative (then so is every table entry). A -0 probability, which
// NormalizeScores keeps, is fine: x + (-0) == x for every x. Anything else, such as the NaNs that
// an all-zero input normalises to, takes the plain path.
bool BlockedKernelsExact(const ScoreDistribution& dist) {
  for (int32_t i = 0; i <= dist.range; ++i) {
    if (!IsProbability(dist.p[i])) return false;
  }
  return true;
}

bool CpuRunsAvx2() noexcept {
  // libgcc fills this in from cpuid once, before the library's code can run, and counts AVX2
  // only where XGETBV shows the OS saving the YMM state.
  return __builtin_cpu_supports("avx2");
}

}  // namespace

bool KernelSupported(Kernel kernel) noexcept {
  return kernel != Kernel::Avx2 || CpuRunsAvx2();
}

const char* KernelName(Kernel kernel) noexcept {
  switch (kernel) {
    case Kernel::Plain: return "plain";
    case Kernel::Portable: return "portable";
    case Kernel::Avx2: return "avx2";
    case Kernel::Best: return "best";
  }
  return "unknown";
}

std::optional<KFit> CalculateKFit(const ScoreDistribution& dist, const LambdaFit& fit,
                                  Kernel kernel) {
  if (kernel == Kernel::Best) kernel = CpuRunsAvx2() ? Kernel::Avx2 : Kernel::Portable;
  if (kernel == Kernel::Avx2 && !CpuRunsAvx2()) kernel = Kernel::Portable;
  if (kernel != Kernel::Plain && !BlockedKernelsExact(dist)) kernel = Kernel::Plain;

  SeriesResult series;
  bool ok = false;
  switch (kernel) {
    case Kernel::Avx2: ok = Avx2Series(dist, fit, &series); break;
    case Kernel::Portable: ok = PortableSeries(dist, fit, &series); break;
    default: ok = PlainSeries(dist, fit, &series); break;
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
