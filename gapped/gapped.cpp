// The call: its checks, the clamping of gap costs, the kernel table and the batch of pairs.

#include "gapped.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "kernels.h"
#include "stats/format_double.h"

namespace vardelune::gapped {
namespace {

#if defined(__x86_64__)
// libgcc reads cpuid once, in a constructor that runs before any of this library's code can; these
// read what it found (stats/series/kernels.cpp says why the library asks no more often).
bool RunsAvx2() noexcept { return __builtin_cpu_supports("avx2"); }
bool RunsAvx512() noexcept {
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
}
#endif
bool Always() noexcept { return true; }

constexpr int32_t kMaxLetters = 256;
constexpr int32_t kMaxAbsScore = 1000000;
constexpr int32_t kMaxGapCost = 1000000000;
constexpr int32_t kMaxLength = 100000;
constexpr uint64_t kMaxCells = uint64_t{1} << 40;
// The highest score a cell can reach must leave room below zero for a gap's cost on top of it:
// with open + extend <= this bound, E and F stay above -2 * bound (the note at Clamp says why),
// so every value the recurrence forms fits an int32.
constexpr int64_t kMaxCellScore = (int64_t{1} << 30) - 1;

Outcome Bad(const char* format, ...) __attribute__((format(printf, 1, 2)));
Outcome Bad(const char* format, ...) {
  Outcome o;
  o.status = Status::BadArgument;
  va_list args;
  va_start(args, format);
  std::vsnprintf(o.message, sizeof o.message, format, args);
  va_end(args);
  return o;
}

Outcome NoMemory(const char* what) {
  Outcome o;
  o.status = Status::OutOfMemory;
  std::snprintf(o.message, sizeof o.message, "cannot allocate the %s", what);
  return o;
}

// One island table per lane, on malloc like every other block of the call.
class IslandTables {
 public:
  IslandTables() = default;
  IslandTables(const IslandTables&) = delete;
  IslandTables& operator=(const IslandTables&) = delete;
  ~IslandTables() {
    for (int32_t k = 0; k < count_; ++k) tables_[k].~IslandTable();
    std::free(tables_);
  }
  bool Init(int32_t count) noexcept {
    tables_ = static_cast<IslandTable*>(std::malloc(sizeof(IslandTable) * std::size_t(count)));
    if (tables_ == nullptr) return false;
    for (; count_ < count; ++count_) new (tables_ + count_) IslandTable();
    return true;
  }
  IslandTable* data() noexcept { return tables_; }
  IslandTable& operator[](int32_t k) noexcept { return tables_[k]; }

 private:
  IslandTable* tables_ = nullptr;
  int32_t count_ = 0;
};

Outcome CheckFrequencies(const char* name, const double* f, int32_t letters) {
  char text[40];
  double total = 0;
  for (int32_t a = 0; a < letters; ++a) {
    if (!std::isfinite(f[a]) || f[a] < 0) {
      FormatDouble(f[a], text, sizeof text);
      return Bad("%s[%" PRId32 "] is %s; frequencies must be finite and not negative", name, a,
                 text);
    }
    total += f[a];
  }
  if (!(total > 0) || !std::isfinite(total)) {
    FormatDouble(total, text, sizeof text);
    return Bad("the sum of %s is %s; it must be positive and finite", name, text);
  }
  return Outcome{};
}

}  // namespace

// In order of width; the best kernel is the last one this CPU runs.
constexpr KernelInfo kKernels[] = {
    {kScalar, "scalar", 1, Always, ScalarKernel},
    {kPortable, "portable", 4, Always, PortableKernel},
#if defined(__x86_64__)
    {kAvx2, "avx2", 8, RunsAvx2, Avx2Kernel},
    {kAvx512, "avx512", 16, RunsAvx512, Avx512Kernel},
#endif
};

std::span<const KernelInfo> Kernels() noexcept { return kKernels; }

const KernelInfo* FindKernel(int32_t id) noexcept {
  const KernelInfo* found = nullptr;
  for (const KernelInfo& k : Kernels()) {
    if (!k.runs()) continue;
    // The best is the last runnable entry: the table is in order of width.
    if (id == kBest || k.id == id) found = &k;
  }
  return found;
}

int32_t AvailableKernels() noexcept {
  int32_t bits = 0;
  for (const KernelInfo& k : Kernels()) {
    if (k.runs()) bits |= int32_t{1} << k.id;
  }
  return bits;
}

// Gap costs beyond any score. No alignment has more aligned pairs than min(m, n), so no cell's H
// exceeds top = max(0, highest score) * min(m, n), and a path that passes through a gap scores at
// most top - (open + extend). When open + extend > top, E and F are therefore below zero, hence
// below every positive H and never tied with one: they decide no positive cell's value or start.
// Replacing the costs by open + extend = top + 1 and extend = 0 keeps them below zero (E and F are
// then at most -1) and so changes nothing that is reported, while every difference the recurrence
// forms stays small. Otherwise open + extend <= top <= kMaxCellScore, and E, F >= H - oe >= -top,
// so E - extend >= -2 * top: within an int32.
Problem Clamp(const int32_t* scores, int32_t letters, int32_t open, int32_t extend, int32_t m,
              int32_t n, int32_t cutoff) noexcept {
  int32_t high = 0;
  for (int32_t k = 0; k < letters * letters; ++k) high = std::max(high, scores[k]);
  const int64_t top = int64_t{high} * std::min(m, n);
  Problem p{scores, letters, 0, 0, m, n, cutoff, uint64_t(m) * uint64_t(n) > UINT32_MAX};
  if (int64_t{open} + extend > top) {
    p.gapOpenExtend = static_cast<int32_t>(top + 1);
    p.gapExtend = 0;
  } else {
    p.gapOpenExtend = open + extend;
    p.gapExtend = extend;
  }
  return p;
}

Outcome Simulate(const Request& r, Buffer<int32_t>* out) noexcept {
  if (r.letters < 1 || r.letters > kMaxLetters) {
    return Bad("letters is %" PRId32 "; it must be 1 to %" PRId32, r.letters, kMaxLetters);
  }
  const int32_t cells = r.letters * r.letters;
  int32_t high = 0;
  for (int32_t k = 0; k < cells; ++k) {
    if (r.scores[k] < -kMaxAbsScore || r.scores[k] > kMaxAbsScore) {
      return Bad("scores[%" PRId32 "] is %" PRId32 "; scores must be within -%" PRId32
                 " to %" PRId32,
                 k, r.scores[k], kMaxAbsScore, kMaxAbsScore);
    }
    high = std::max(high, r.scores[k]);
  }
  if (Outcome o = CheckFrequencies("queryFrequencies", r.queryFrequencies, r.letters);
      o.status != Status::Ok) {
    return o;
  }
  if (Outcome o = CheckFrequencies("subjectFrequencies", r.subjectFrequencies, r.letters);
      o.status != Status::Ok) {
    return o;
  }
  if (r.gapOpen < 0 || r.gapOpen > kMaxGapCost) {
    return Bad("gapOpen is %" PRId32 "; it must be 0 to %" PRId32, r.gapOpen, kMaxGapCost);
  }
  if (r.gapExtend < 0 || r.gapExtend > kMaxGapCost) {
    return Bad("gapExtend is %" PRId32 "; it must be 0 to %" PRId32, r.gapExtend, kMaxGapCost);
  }
  if (r.gapOpen + r.gapExtend < 1) {
    return Bad("gapOpen + gapExtend is 0; a gap must cost at least 1");
  }
  if (r.queryLength < 1 || r.queryLength > kMaxLength) {
    return Bad("queryLength is %" PRId32 "; it must be 1 to %" PRId32, r.queryLength, kMaxLength);
  }
  if (r.subjectLength < 1 || r.subjectLength > kMaxLength) {
    return Bad("subjectLength is %" PRId32 "; it must be 1 to %" PRId32, r.subjectLength,
               kMaxLength);
  }
  if (r.firstPair < 0) return Bad("firstPair is %" PRId64 "; it must be >= 0", r.firstPair);
  if (r.pairs < 1) return Bad("pairs is %" PRId32 "; it must be >= 1", r.pairs);
  if (r.firstPair > INT64_MAX - r.pairs) {
    return Bad("firstPair + pairs is beyond the largest long (firstPair is %" PRId64
               ", pairs %" PRId32 ")",
               r.firstPair, r.pairs);
  }
  const uint64_t area = uint64_t(r.queryLength) * uint64_t(r.subjectLength);
  if (area * uint64_t(r.pairs) > kMaxCells) {
    return Bad("pairs * queryLength * subjectLength is %" PRIu64 "; it must be at most 2^40",
               area * uint64_t(r.pairs));
  }
  if (r.cutoff < 1) return Bad("cutoff is %" PRId32 "; it must be >= 1", r.cutoff);
  const int64_t top = int64_t{high} * std::min(r.queryLength, r.subjectLength);
  if (top > kMaxCellScore) {
    return Bad("the highest score %" PRId32 " times the shorter length %" PRId32 " is %" PRId64
               "; it must be below 2^30",
               high, std::min(r.queryLength, r.subjectLength), top);
  }
  const KernelInfo* kernel = FindKernel(r.kernel);
  if (kernel == nullptr) {
    if (r.kernel >= 0 && r.kernel <= kAvx512) {
      return Bad("kernel is %" PRId32 ", which this CPU does not run (available: 0x%" PRIx32 ")",
                 r.kernel, AvailableKernels());
    }
    return Bad("kernel is %" PRId32 "; it must be 0 to 4", r.kernel);
  }

  const Problem p =
      Clamp(r.scores, r.letters, r.gapOpen, r.gapExtend, r.queryLength, r.subjectLength, r.cutoff);
  const int32_t lanes = kernel->lanes;
  const std::size_t m = std::size_t(r.queryLength), n = std::size_t(r.subjectLength);
  LetterSampler querySampler, subjectSampler;
  querySampler.Init(r.queryFrequencies, r.letters);
  subjectSampler.Init(r.subjectFrequencies, r.letters);
  Buffer<int32_t> query, subject, pairMax;
  IslandTables tables;
  Buffer<unsigned char> work;
  Buffer<IslandTable::Island> islands;
  if (!query.Resize(m * lanes) || !subject.Resize(n * lanes) || !pairMax.Resize(lanes) ||
      !work.Resize(WorkBytes(lanes, r.subjectLength) + 64) || !tables.Init(lanes) ||
      !out->Assign(2 + std::size_t(r.pairs), 0)) {
    return NoMemory("simulation storage");
  }
  void* aligned = work.data() + (64 - reinterpret_cast<uintptr_t>(work.data()) % 64) % 64;
  // The subject profiles cost letters * n per lane and pair against the m * n of the recurrence,
  // and they are read from memory in place of each cell's score: worth it for the vector kernels
  // where the queries are long against the alphabet, and where they stay a modest block.
  const std::size_t stride = (n + lanes - 1) / std::size_t(lanes) * lanes;
  const std::size_t profileSize = std::size_t(lanes) * std::size_t(r.letters) * stride;
  Buffer<int32_t> profile;
  const bool useProfile = lanes > 1 && 4 * std::size_t(r.letters) <= m &&
                          profileSize <= (std::size_t{32} << 20) / sizeof(int32_t);
  Buffer<int32_t> laneSubject;
  if (useProfile && (!profile.Resize(profileSize) || !laneSubject.Resize(n))) {
    return NoMemory("subject profiles");
  }
  (*out)[1] = kernel->id;
  std::size_t reported = 0;
  const Group group{lanes,
                    query.data(),
                    subject.data(),
                    tables.data(),
                    pairMax.data(),
                    aligned,
                    useProfile ? profile.data() : nullptr,
                    stride};
  for (int32_t t0 = 0; t0 < r.pairs; t0 += lanes) {
    const int32_t count = std::min(lanes, r.pairs - t0);
    for (int32_t l = 0; l < count; ++l) {
      PairGenerator gen(r.seed, uint64_t(r.firstPair) + uint64_t(t0 + l));
      for (std::size_t i = 0; i < m; ++i) {
        query[i * lanes + l] = querySampler.Draw(gen.Next()) * r.letters;
      }
      for (std::size_t j = 0; j < n; ++j) subject[j * lanes + l] = subjectSampler.Draw(gen.Next());
    }
    // Lanes beyond the last pair repeat the first one; what they find is dropped.
    for (int32_t l = count; l < lanes; ++l) {
      for (std::size_t i = 0; i < m; ++i) query[i * lanes + l] = query[i * lanes];
      for (std::size_t j = 0; j < n; ++j) subject[j * lanes + l] = subject[j * lanes];
    }
    if (useProfile) {
      for (int32_t l = 0; l < lanes; ++l) {
        // The lane's subject, contiguous, then one table lookup per letter and position.
        for (std::size_t j = 0; j < n; ++j) laneSubject[j] = subject[j * lanes + l];
        for (int32_t a = 0; a < r.letters; ++a) {
          const int32_t* row = r.scores + std::size_t(a) * std::size_t(r.letters);
          int32_t* to = profile.data() + (std::size_t(l) * std::size_t(r.letters) + a) * stride;
          for (std::size_t j = 0; j < n; ++j) to[j] = row[laneSubject[j]];
        }
      }
    }
    if (!kernel->entry(p, group)) return NoMemory("island tables");
    for (int32_t l = 0; l < lanes; ++l) {
      if (l < count) {
        (*out)[2 + std::size_t(t0 + l)] = pairMax[l];
        if (!tables[l].Sorted(&islands)) return NoMemory("island list");
        for (const IslandTable::Island& island : islands) {
          const int32_t record[6] = {t0 + l,
                                     island.score,
                                     static_cast<int32_t>(island.start / n),
                                     static_cast<int32_t>(island.start % n),
                                     island.endQuery,
                                     island.endSubject};
          if (!out->Append(record, 6)) return NoMemory("output array");
        }
        reported += islands.size();
        if (out->size() > std::size_t{INT32_MAX - 8}) {
          return NoMemory("output array: more islands than a Java array holds");
        }
      }
      tables[l].Clear();
    }
  }
  (*out)[0] = static_cast<int32_t>(reported);
  return Outcome{};
}

}  // namespace vardelune::gapped
