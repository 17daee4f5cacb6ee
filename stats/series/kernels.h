// Which kernels this CPU and OS run, and the fastest of them. Internal to stats/.
#pragma once

#include "stats.h"

namespace vardelune {

// The kernel that Kernel::Best stands for here: the widest this CPU runs, which on the cores
// measured is also the fastest at every range.
Kernel BestKernel() noexcept;

// The kernel that runs when `asked` is requested: Best resolved, and a kernel this CPU cannot run
// replaced by the best one below it.
Kernel RunnableKernel(Kernel asked) noexcept;

}  // namespace vardelune
