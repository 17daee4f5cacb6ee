// The workspace of one call of a blocked kernel: the table, its zero margin and its second table
// for the pairs, the runs and indices of the nonzero probabilities, and the flags of the blocks
// that hold tiny or small entries. Part of the kernel body (kernel.h).
#pragma once

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "stats/series/body/vector.h"  // which every part of the body includes
#include "stats/series/series.h"

namespace vardelune::VARDELUNE_SERIES_NAMESPACE {
namespace {

// The one heap block of a call, carved into the table (with a zero margin below index 0 and room
// for the top block to reach past the last entry; its unused top holds the term snapshot), the
// runs and the indices of the nonzero probabilities, two rows of tiny-block counts and a row of
// small-block flags and the runs' exact-term flags.
struct Workspace {
  double* block = nullptr;
  double* P = nullptr;          // P[-margin .. -1] are never written and stay zero
  int32_t* runFirst = nullptr;  // run r: p[runFirst[r] .. runLast[r]] nonzero, zero around it
  int32_t* runLast = nullptr;
  int32_t* runAt = nullptr;  // runAt[i]: the first run that ends at or after index i
  int32_t runs = 0;
  // runExact[r]: whether run r holds exact terms (ExactTerm). Their probabilities form runs of
  // their own, so that each run is either all exact or all plain.
  uint8_t* runExact = nullptr;
  // A nonzero probability below this takes the exact product in every term (kExactTermsBelow, or
  // 0 when the plan has no exact terms).
  double exactBelow = 0;
  int32_t* nonzero = nullptr;    // the indices of the nonzero p, ascending
  int32_t* nonzeroAt = nullptr;  // nonzeroAt[i]: the first of them at or after i
  int32_t nonzeros = 0;
  // tinyFrom[j & 1][b]: how many of blocks b, b + 1, ... of pass j hold an entry in (0, tiny).
  int32_t* tinyFrom[2] = {};
  // The last pass's row of tinyFrom and its blocks (its entry there is 0), set by each pass for
  // ExactBlock.
  const int32_t* tinyBefore = nullptr;
  int64_t previousBlocks = 0;
  double tiny = 0;
  double pmin = 1;  // the smallest nonzero probability of the plain terms (at least exactBelow)
  // Every nonzero entry of the last pass is at least this (see ConvolvePass); 0 once unknown.
  double entriesFrom = 1;
  // small[b]: whether block b of the last pass holds an entry in (0, smallBelow), one whose
  // product with a weight >= weightsFrom might not be normal (StartTerm).
  uint8_t* small = nullptr;
  double smallBelow = 0;
  double weightsFrom = 0;
  // From the plan: whether long runs take SkewedRun, and tiny entries SmallProduct.
  bool skewedRuns = false;
  bool smallProducts = false;
  double firstWeight = 0;  // exp((lo - 1) * lambda) of the last pass
  // Indices of the table's support: every entry outside [supportFirst, supportLast] is zero.
  int64_t supportFirst = 0;
  int64_t supportLast = 0;
  // The table comes unzeroed: entries below zeroedTo have been zeroed or written, those above are
  // junk (or old snapshots) until the passes grow to them (ZeroTableTo).
  int64_t zeroedTo = 0;
  // Summing in pairs, the passes alternate between P and this second table (with its own zero
  // margin below index 0), so that each chain reads its pass whole; nullptr otherwise.
  double* other = nullptr;
  int64_t otherZeroedTo = 0;
};

// The smallest power of two T with T * pmin >= 2^-1022, for pmin the smallest nonzero p.
double TinyBound(double pmin) {
  int e = 0;
  std::frexp(pmin, &e);  // pmin >= 2^(e-1)
  return std::ldexp(1.0, -1022 - (e - 1));
}

// The smallest nonzero probability at least `from`, or 1 when there is none smaller.
double LeastProbabilityFrom(const ScoreDistribution& dist, double from) {
  double least = 1;
  for (int32_t i = 0; i <= dist.range; ++i) {
    if (dist.p[i] != 0 && dist.p[i] >= from && dist.p[i] < least) least = dist.p[i];
  }
  return least;
}

// extra: entries of room beyond the table, for the second table of the pairs (AdvanceBoth).
// exactBelow: the probabilities below it (nonzero) take exact terms (kExactTermsBelow), or 0.
bool MakeWorkspace(const ScoreDistribution& dist, int64_t block, std::size_t extra,
                   double exactBelow, Workspace* w) {
  const std::size_t range = static_cast<std::size_t>(dist.range);
  const std::size_t margin = static_cast<std::size_t>(block);
  const std::size_t table = static_cast<std::size_t>(kMaxTerms) * range + margin + extra;
  const std::size_t blocks = table / margin + 2;
  const std::size_t ints = 5 * (range + 2) + 2 * blocks + (blocks + 3) / 4 + (range + 5) / 4;
  // Zeroing the whole table would cost short series (a few dozen passes, a table sized for 500)
  // more than their passes: only the margin and the counts are zeroed here, the table as the
  // passes reach it.
  w->block = AllocateUninitializedDoubles(margin + table + (ints + 1) / 2);
  if (w->block == nullptr) return false;
  std::memset(w->block, 0, margin * sizeof(double));
  std::memset(w->block + margin + table, 0, (ints + 1) / 2 * sizeof(double));
  w->P = w->block + margin;
  w->zeroedTo = 0;
  w->runFirst = reinterpret_cast<int32_t*>(w->P + table);
  w->runLast = w->runFirst + (range + 2);
  w->runAt = w->runLast + (range + 2);
  w->nonzero = w->runAt + (range + 2);
  w->nonzeroAt = w->nonzero + (range + 2);
  w->tinyFrom[0] = w->nonzeroAt + (range + 2);
  w->tinyFrom[1] = w->tinyFrom[0] + blocks;
  w->small = reinterpret_cast<uint8_t*>(w->tinyFrom[1] + blocks);
  w->runExact = w->small + 4 * ((blocks + 3) / 4);
  w->exactBelow = exactBelow;
  // The exact terms meet every entry with the exact product, so only the other probabilities
  // bound the entries whose products with them might leave the normal range.
  w->pmin = LeastProbabilityFrom(dist, exactBelow);
  w->tiny = TinyBound(w->pmin);

  const double* p = dist.p.get();
  int32_t runs = 0;
  int32_t nonzeros = 0;
  for (int32_t i = 0; i <= dist.range; ++i) {
    if (p[i] == 0) continue;
    w->nonzero[nonzeros++] = i;
    const uint8_t exact = p[i] < exactBelow ? 1 : 0;
    if (runs == 0 || w->runLast[runs - 1] != i - 1 || w->runExact[runs - 1] != exact) {
      w->runExact[runs] = exact;
      w->runFirst[runs++] = i;
    }
    w->runLast[runs - 1] = i;
  }
  w->runs = runs;
  w->nonzeros = nonzeros;
  for (int32_t i = dist.range + 1, r = runs, n = nonzeros; i >= 0; --i) {
    while (r > 0 && w->runLast[r - 1] >= i) --r;
    while (n > 0 && w->nonzero[n - 1] >= i) --n;
    w->runAt[i] = r;
    w->nonzeroAt[i] = n;
  }
  return true;
}

// Zeroes the table below `to` where it is not yet: before a pass, up to the top of its top block,
// which covers everything the pass reads above the last pass's entries. Snapshots lie above that
// (StartTerm), so the zeroing never reaches one still in use.
inline void ZeroTableTo(Workspace& w, int64_t to) {
  if (to <= w.zeroedTo) return;
  std::memset(w.P + w.zeroedTo, 0, static_cast<std::size_t>(to - w.zeroedTo) * sizeof(double));
  w.zeroedTo = to;
}

}  // namespace
}  // namespace vardelune::VARDELUNE_SERIES_NAMESPACE
