// SmallProduct on eight lanes in AVX-512F, as the kernel runs it; called only where the CPU has it.
#define VARDELUNE_SERIES_KERNEL avx512
#define VARDELUNE_SERIES_ENTRY SmallProductLanes8
#define VARDELUNE_SERIES_TARGET "avx512f"
#define VARDELUNE_TARGET_BODY "tests/small_product_lanes.h"
#include "stats/series/target.h"
