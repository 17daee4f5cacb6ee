/*
 * Hands out blocks of doubles, zeroed or uninitialized, null on failure; FreeDoubles releases
 * either kind.
 */
#include <cstdint>
#include <cstdlib>

#include "stats.h"

namespace vardelune {

double* AllocateDoubles(std::size_t count) noexcept {
  return static_cast<double*>(std::calloc(count, sizeof(double)));
}

double* AllocateUninitializedDoubles(std::size_t count) noexcept {
  // Otherwise the byte count could wrap and yield a short block.
  if (count > SIZE_MAX / sizeof(double)) return nullptr;
  return static_cast<double*>(std::malloc(count * sizeof(double)));
}

void FreeDoubles(double* block) noexcept { std::free(block); }

}  // namespace vardelune
