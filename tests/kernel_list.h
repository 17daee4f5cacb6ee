// The kernels a test runs through: the platform's rows of the kernel table (kBlockedKernels,
// stats.h, from stats/kernel_table.h), with the plain series before them and Best after them. A
// test skips the ones this CPU does not run.
#pragma once

#include <vector>

#include "stats.h"

namespace vardelune {

inline std::vector<Kernel> KernelsToTest(bool withPlain = true) {
  std::vector<Kernel> kernels;
  if (withPlain) kernels.push_back(Kernel::Plain);
  for (Kernel k : kBlockedKernels) kernels.push_back(k);
  kernels.push_back(Kernel::Best);
  return kernels;
}

}  // namespace vardelune
