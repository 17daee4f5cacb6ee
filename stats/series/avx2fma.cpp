// The blocked kernel in AVX2 with FMA, four doubles a vector. The exact products take a product's
// rounding error from the FMA, as the AVX-512 kernel's do (never the ordered arithmetic), instead
// of Dekker's product, which the AVX2 kernel pays for in the long series that reach the subnormals.
#define VARDELUNE_SERIES_KERNEL avx2fma
#define VARDELUNE_SERIES_TARGET "avx2,fma"
#include "stats/series/target.h"
