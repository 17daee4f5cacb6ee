// AllocateDoubles/FreeDoubles for tests: the real calloc/free, with a refusal on demand and a
// record of every live block, so that a block freed twice or never is seen even without ASan.
//
// Each block also has a guard of NaNs on either side. A read just outside the block, such as a
// convolution bound off by one reading P[-1], then turns K into NaN, where plain calloc would hand
// over heap metadata (a tiny subnormal that changes no bit of K); a write there is caught when the
// block is freed. So such faults fail the ordinary tests, not only the sanitizer build.
#include "fault_memory.h"

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "stats.h"

namespace vardelune {
namespace {

struct State {
  std::mutex mutex;
  std::size_t failAt = 0;  // the value of `allocations` that is refused; 0 for none
  std::size_t allocations = 0;
  std::size_t badFrees = 0;
  std::unordered_map<double*, std::size_t> live;  // block -> its count of doubles
};

State& TheState() {
  static State state;
  return state;
}

// Under AddressSanitizer (GCC defines the first macro, clang answers the second) the guards would
// only hide an overflow from its own redzones, which do the job better.
#if defined(__SANITIZE_ADDRESS__)
#define VARDELUNE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VARDELUNE_ASAN 1
#endif
#endif
#ifdef VARDELUNE_ASAN
constexpr std::size_t kGuard = 0;
#else
constexpr std::size_t kGuard = 8;  // doubles on each side; keeps the block 16-byte aligned
#endif
constexpr uint64_t kGuardBits = 0x7ff8'0bad'0bad'0badULL;  // a quiet NaN

void FillGuard(double* guard) {
  for (std::size_t i = 0; i < kGuard; ++i) guard[i] = std::bit_cast<double>(kGuardBits);
}

void CheckGuard(const double* guard) {
  for (std::size_t i = 0; i < kGuard; ++i) {
    if (std::bit_cast<uint64_t>(guard[i]) != kGuardBits) {
      std::fprintf(stderr, "fault_memory: something wrote just outside a heap block\n");
      std::abort();
    }
  }
}

// A quiet NaN of its own, for the doubles of an uninitialized block: one read before it is
// written turns whatever it reaches into NaN.
constexpr uint64_t kUnwrittenBits = 0x7ff8'0000'dead'beefULL;

double* Allocate(std::size_t count, bool zeroed) {
  State& s = TheState();
  std::lock_guard<std::mutex> lock(s.mutex);
  ++s.allocations;
  if (s.allocations == s.failAt) return nullptr;
  double* whole = static_cast<double*>(std::calloc(count + 2 * kGuard, sizeof(double)));
  if (whole == nullptr) return nullptr;
  double* block = whole + kGuard;
  FillGuard(whole);
  FillGuard(block + count);
  if (!zeroed) {
    for (std::size_t i = 0; i < count; ++i) block[i] = std::bit_cast<double>(kUnwrittenBits);
  }
  s.live.emplace(block, count);
  return block;
}

}  // namespace

double* AllocateDoubles(std::size_t count) noexcept { return Allocate(count, true); }

double* AllocateUninitializedDoubles(std::size_t count) noexcept { return Allocate(count, false); }

void FreeDoubles(double* block) noexcept {
  if (block == nullptr) return;
  State& s = TheState();
  std::lock_guard<std::mutex> lock(s.mutex);
  const auto it = s.live.find(block);
  if (it == s.live.end()) {
    ++s.badFrees;  // not ours, or freed already: keep it away from free()
    return;
  }
  CheckGuard(block - kGuard);
  CheckGuard(block + it->second);
  s.live.erase(it);
  std::free(block - kGuard);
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
