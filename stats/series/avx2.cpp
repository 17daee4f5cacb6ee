// The blocked kernel in AVX2, four doubles a vector, without FMA.
#define VARDELUNE_SERIES_KERNEL avx2
#define VARDELUNE_SERIES_TARGET "avx2"
#include "stats/series/target.h"
