// SmallProduct on two lanes in SSE2, where each lane's FMA is a call to libm's fma: exact, so the
// same bits as with AVX-512F, and it runs on every x86-64.
#define VARDELUNE_SERIES_KERNEL portable
#define VARDELUNE_SERIES_ENTRY SmallProductLanes2
#define VARDELUNE_TARGET_BODY "tests/small_product_lanes.h"
#include "stats/series/target.h"
