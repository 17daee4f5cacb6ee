// The blocked kernel for any CPU: two doubles a vector, SSE2 on x86-64 and Advanced SIMD on
// aarch64. No target region: the baseline instruction set is this file's.
#define VARDELUNE_SERIES_KERNEL portable
#include "stats/series/target.h"
