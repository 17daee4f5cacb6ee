// The blocked kernel for any x86-64: SSE2, two doubles a vector. No target region: the baseline
// instruction set is this file's.
#define VARDELUNE_SERIES_ENTRY PortableSeries
#define VARDELUNE_SERIES_VECTOR_BYTES 16
#include "series_target.h"
