// The blocked kernel in AVX2, four doubles a vector, without FMA.
#define VARDELUNE_SERIES_ENTRY Avx2Series
#define VARDELUNE_SERIES_VECTOR_BYTES 32
#define VARDELUNE_SERIES_TARGET "avx2"
#include "stats/series/target.h"
