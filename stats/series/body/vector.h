// The vector primitives of the blocked kernels: lanes, blocks, loads, stores, broadcasts and
// minimums, for a GCC vector type V of 2, 4 or 8 doubles. Part of the kernel body
// (kernel.h), so compiled inside each kernel file's target region: a helper compiled for the
// baseline instruction set would give worse code (see Broadcast).
#pragma once

// Every part of the body includes this header (or workspace.h, which does) before it opens its
// namespace; outside a kernel it stops the compilation.
#ifndef VARDELUNE_SERIES_NAMESPACE
#error "a part of the kernel body, compiled once per kernel: stats/series/target.h includes it"
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

namespace vardelune::VARDELUNE_SERIES_NAMESPACE {
namespace {

// A kernel is a vector type V, native to its instruction set, and kAccumulators accumulators of
// it: a block is kAccumulators * lanes consecutive entries. Eight keep both add pipes busy through
// the add latency and leave registers for the broadcast weight and the products, with SSE2 too.
constexpr int kAccumulators = 8;
template <typename V>
constexpr int64_t kLanes = sizeof(V) / sizeof(double);
template <typename V>
constexpr int64_t kBlock = int64_t{kAccumulators} * kLanes<V>;
// Whether the exact products round a subnormal result with an FMA: as the kernel's row says
// (stats/kernel_table.h), which gives it only to kernels whose target has FMA.
template <typename V>
constexpr bool kFused = kRow.fusedErrors;

// Whether any lane of a vector comparison holds, by halving: a loop over the lanes became, with
// AVX-512, a store and eight scalar tests, which cost the exact terms most of their time.
template <typename M>
__attribute__((always_inline)) inline bool AnyLane(M m) {
  typedef int64_t M4 __attribute__((vector_size(32)));
  typedef int64_t M2 __attribute__((vector_size(16)));
  static_assert(sizeof(m[0]) == sizeof(int64_t));
  if constexpr (sizeof(M) == 64) {
    const M4 a = {m[0], m[1], m[2], m[3]}, b = {m[4], m[5], m[6], m[7]};
    return AnyLane(a | b);
  } else if constexpr (sizeof(M) == 32) {
    const M2 a = {m[0], m[1]}, b = {m[2], m[3]};
    return AnyLane(a | b);
  } else {
    static_assert(sizeof(M) == 16);
    return (m[0] | m[1]) != 0;
  }
}

template <typename V>
__attribute__((always_inline)) inline V Load(const double* from) {
  V v;
  std::memcpy(&v, from, sizeof v);
  return v;
}

// As one initializer, which the compiler turns into one broadcast: a loop of lane stores becomes,
// with AVX-512, a chain of eight masked broadcasts, which cost the convolution a fifth of its
// speed. It must be compiled inside the kernel's target region (a baseline helper gives the same
// chain).
template <typename V, std::size_t... I>
__attribute__((always_inline)) inline V BroadcastLanes(double q, std::index_sequence<I...>) {
  return V{((void)I, q)...};
}

template <typename V>
__attribute__((always_inline)) inline V Broadcast(double q) {
  return BroadcastLanes<V>(q, std::make_index_sequence<kLanes<V>>());
}

template <typename V>
__attribute__((always_inline)) inline void Store(double* to, V v) {
  std::memcpy(to, &v, sizeof v);
}

// The lane-wise least of U vectors, as a tree: a chain of U - 1 minimums would add its latency to
// every block.
template <typename V, int U>
__attribute__((always_inline)) inline V Least(const V (&acc)[U]) {
  V m[U];
  for (int v = 0; v < U; ++v) m[v] = acc[v];
  for (int width = U; width > 1; width /= 2) {
    for (int v = 0; v < width / 2; ++v) m[v] = m[v] < m[v + width / 2] ? m[v] : m[v + width / 2];
  }
  return m[0];
}

// The least lane of a vector, by halving.
template <typename V>
__attribute__((always_inline)) inline double LeastLane(V v) {
  if constexpr (kLanes<V> == 8) {
    typedef double V4 __attribute__((vector_size(32)));
    const V4 a = {v[0], v[1], v[2], v[3]}, b = {v[4], v[5], v[6], v[7]};
    return LeastLane(a < b ? a : b);
  } else if constexpr (kLanes<V> == 4) {
    typedef double V2 __attribute__((vector_size(16)));
    const V2 a = {v[0], v[1]}, b = {v[2], v[3]};
    return LeastLane(a < b ? a : b);
  } else {
    return v[0] < v[1] ? v[0] : v[1];
  }
}

}  // namespace
}  // namespace vardelune::VARDELUNE_SERIES_NAMESPACE
