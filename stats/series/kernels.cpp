#include "stats/series/kernels.h"

namespace vardelune {

// The CPU checks of the table's rows, compiled here for the baseline instruction set: compiled in
// a kernel's own file, inside its target region, one could not be called on a CPU without it.
// libgcc reads cpuid once, before any of the library's code runs: cpuid traps to the hypervisor
// under KVM, far too slow to ask per call, and the library keeps no mutable state to cache it in.
#define VARDELUNE_KERNEL_CHECK(Id, name, lanes, fused, interleaves, small, runs) \
  bool series_##name::RunsHere() noexcept { return runs; }
VARDELUNE_KERNELS(VARDELUNE_KERNEL_CHECK)
#undef VARDELUNE_KERNEL_CHECK

bool KernelSupported(Kernel kernel) noexcept {
  if (kernel == Kernel::Plain || kernel == Kernel::Best) return true;
  const KernelRow* row = FindKernelRow(kernel);
  return row != nullptr && row->runsHere();
}

// Every platform's kernels have their names everywhere, as they have their enumerators.
const char* KernelName(Kernel kernel) noexcept {
#define VARDELUNE_KERNEL_NAME(Id, name, ...) \
  case Kernel::Id: return #name;
  // clang-format off
  switch (kernel) {
    case Kernel::Plain: return "plain";
    VARDELUNE_KERNELS_OF_EVERY_PLATFORM(VARDELUNE_KERNEL_NAME)
    case Kernel::Best: return "best";
  }
#undef VARDELUNE_KERNEL_NAME
  // clang-format on
  return "unknown";
}

Kernel BestKernel() noexcept {
  Kernel best = kKernelRows[0].id;  // the portable kernel, which runs everywhere
  for (const KernelRow& row : kKernelRows) {
    if (row.runsHere()) best = row.id;
  }
  return best;
}

Kernel RunnableKernel(Kernel asked) noexcept {
  if (asked == Kernel::Plain) return asked;
  const KernelRow* row = FindKernelRow(asked);
  if (row == nullptr) return BestKernel();
  for (std::size_t i = static_cast<std::size_t>(row - kKernelRows) + 1; i-- > 0;) {
    if (kKernelRows[i].runsHere()) return kKernelRows[i].id;
  }
  return kKernelRows[0].id;
}

}  // namespace vardelune
