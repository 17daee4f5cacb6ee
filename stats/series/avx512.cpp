// The blocked kernel in AVX-512F, eight doubles a vector. AVX-512F has FMA, which the exact
// products use for a product's rounding error (never in the ordered arithmetic).
#define VARDELUNE_SERIES_KERNEL avx512
#define VARDELUNE_SERIES_TARGET "avx512f"
#include "stats/series/target.h"
