// Which kernels this CPU and OS run, and the fastest of them. Internal to stats/.
#pragma once

#include "stats.h"

namespace vardelune {

// Below this range AVX2 beats AVX-512 on the Intel core measured: a 512-bit load at the sliding
// offsets of the convolution nearly always splits a cache line, and the wider blocks pad more.
inline constexpr int32_t kAvx512FromRange = 48;

// The kernel that Kernel::Best stands for here, for a scheme of this range.
Kernel BestKernel(int32_t range) noexcept;

// The kernel that runs when `asked` is requested: Best resolved, and a kernel this CPU cannot run
// replaced by the best one below it.
Kernel RunnableKernel(Kernel asked, int32_t range) noexcept;

}  // namespace vardelune
