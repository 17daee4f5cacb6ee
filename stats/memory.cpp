#include <cstdlib>

#include "stats.h"

namespace vardelune {

double* AllocateDoubles(std::size_t count) noexcept {
  return static_cast<double*>(std::calloc(count, sizeof(double)));
}

void FreeDoubles(double* block) noexcept { std::free(block); }

}  // namespace vardelune
