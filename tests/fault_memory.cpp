// AllocateDoubles/FreeDoubles for tests: the real calloc/free, with a refusal on demand and a
// record of every live block, so that a block freed twice or never is seen even without ASan.
#include "fault_memory.h"

#include <cstdlib>
#include <mutex>
#include <unordered_set>

#include "stats.h"

namespace vardelune {
namespace {

struct State {
  std::mutex mutex;
  std::size_t failAt = 0;  // the value of `allocations` that is refused; 0 for none
  std::size_t allocations = 0;
  std::size_t badFrees = 0;
  std::unordered_set<double*> live;
};

State& TheState() {
  static State state;
  return state;
}

}  // namespace

double* AllocateDoubles(std::size_t count) noexcept {
  State& s = TheState();
  std::lock_guard<std::mutex> lock(s.mutex);
  ++s.allocations;
  if (s.allocations == s.failAt) return nullptr;
  double* block = static_cast<double*>(std::calloc(count, sizeof(double)));
  if (block != nullptr) s.live.insert(block);
  return block;
}

void FreeDoubles(double* block) noexcept {
  if (block == nullptr) return;
  State& s = TheState();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.live.erase(block) == 0) {
    ++s.badFrees;  // not ours, or freed already: keep it away from free()
    return;
  }
  std::free(block);
}

namespace fault {

void FailAllocation(std::size_t n) {
  State& s = TheState();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.failAt = n == 0 ? 0 : s.allocations + n;
}

std::size_t Allocations() {
  State& s = TheState();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.allocations;
}

std::size_t LiveBlocks() {
  State& s = TheState();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.live.size();
}

std::size_t BadFrees() {
  State& s = TheState();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.badFrees;
}

void Reset() {
  State& s = TheState();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.failAt = 0;
  s.allocations = 0;
  s.badFrees = 0;
}

}  // namespace fault
}  // namespace vardelune
