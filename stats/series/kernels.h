// The table of the blocked kernels (one row each in stats/kernel_table.h), as the dispatch, the
// plan, each kernel's body and the tests read it. Internal to stats/.
#pragma once

#include <cstddef>
#include <span>

#include "stats.h"
#include "stats/series/series.h"

namespace vardelune {

using SeriesFunction = bool(const SeriesPlan& plan, const ScoreDistribution& dist,
                            const LambdaFit& fit, const PassObserver* observer, SeriesResult* out);

// Each kernel's namespace: its entry point, compiled from the kernel body in its own file
// (stats/series/target.h), and its CPU check, compiled for the baseline in kernels.cpp.
#define VARDELUNE_KERNEL_DECLARATIONS(Id, name, ...) \
  namespace series_##name {                          \
    SeriesFunction Series;                           \
    bool RunsHere() noexcept;                        \
  }
VARDELUNE_KERNELS(VARDELUNE_KERNEL_DECLARATIONS)
#undef VARDELUNE_KERNEL_DECLARATIONS

// A row of the table (stats/kernel_table.h says what each column means).
struct KernelRow {
  Kernel id;
  const char* name;
  int lanes;
  bool fusedErrors;
  bool interleaves;
  bool smallProducts;
  bool (*runsHere)() noexcept;
  SeriesFunction* series;
};

#define VARDELUNE_KERNEL_ROW(Id, name, lanes, fused, interleaves, small, runs) \
  {Kernel::Id,                                                                 \
   #name,                                                                      \
   lanes,                                                                      \
   fused,                                                                      \
   interleaves,                                                                \
   small,                                                                      \
   &series_##name::RunsHere,                                                   \
   &series_##name::Series},
inline constexpr KernelRow kKernelRows[] = {VARDELUNE_KERNELS(VARDELUNE_KERNEL_ROW)};
#undef VARDELUNE_KERNEL_ROW

// The row of a blocked kernel of this platform; nullptr for Plain, Best and another platform's.
constexpr const KernelRow* FindKernelRow(Kernel kernel) noexcept {
  for (const KernelRow& row : kKernelRows) {
    if (row.id == kernel) return &row;
  }
  return nullptr;
}

// The kernel that Kernel::Best stands for here: the last row that this CPU runs.
Kernel BestKernel() noexcept;

// The kernel that runs when `asked` is requested: Best resolved, and a kernel this CPU cannot run
// replaced by the last row before it that it can (another platform's by the best).
Kernel RunnableKernel(Kernel asked) noexcept;

}  // namespace vardelune
