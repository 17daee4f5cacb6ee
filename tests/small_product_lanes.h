// SmallProduct on the lanes of one kernel's vector, compiled inside that kernel's target region
// and namespace by a file that defines VARDELUNE_SERIES_ENTRY (the function's name),
// VARDELUNE_SERIES_KERNEL and, beyond the baseline, VARDELUNE_SERIES_TARGET (see
// stats/series/target.h).
#include "stats/series/body/small_product.h"

namespace vardelune::VARDELUNE_SERIES_NAMESPACE {

// dekker: the product's error from Dekker's product instead of an FMA, as the kernels without FMA
// form it.
void VARDELUNE_SERIES_ENTRY(const double* x, double p, double tiny, bool subnormalsOnly,
                            bool dekker, double* out) {
  typedef double V __attribute__((vector_size(kRow.lanes * sizeof(double))));
  const V xs = Load<V>(x);
  const V ps = Broadcast<V>(p);
  const V ts = Broadcast<V>(tiny);
  if (dekker) {
    Store<V>(out, subnormalsOnly ? SmallProduct<V, true, false>(xs, ps, ts)
                                 : SmallProduct<V, false, false>(xs, ps, ts));
  } else {
    Store<V>(out, subnormalsOnly ? SmallProduct<V, true>(xs, ps, ts)
                                 : SmallProduct<V, false>(xs, ps, ts));
  }
}

}  // namespace vardelune::VARDELUNE_SERIES_NAMESPACE
