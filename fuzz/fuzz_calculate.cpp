// The argument checks and the whole computation on fuzzed schemes. Every scheme is either refused
// by the checks or computed, and then:
//  * the Newton loop and the series end within their caps (kMaxNewtonPasses, kMaxTerms), and a
//    scheme inside the domain (low < 0 < high, p(high) > 0, a mean that is certainly negative)
//    ends within the 1600 passes that the argument in CalculateLambda.cpp allows;
//  * every kernel this CPU runs (each of kBlockedKernels, and Best) gives the bits of Kernel::Plain
//  in
//    K, Sum, terms and span, NaN bits included, and reports the kernel that really ran.
// The first violation aborts.
//
// Input layout (every read past the end gives zero bytes):
//   byte 0, the shape: bits 0-2 pick the scores, bits 3-5 the probabilities, bits 6-7 the tilt.
//   scores  0-4: range 0..8 with low from -range to 0;  5: range 9..32;  6: range 33..300;
//           7: low and high as raw int32 (anything at all for the checks; computed only when the
//              range is at most kMaxRange).
//   probabilities, one per score from low up, after one scale byte (a power of two, 2^-512..2^508):
//           0-2: one byte each, below 96 a zero, else a weight of 1..160;
//           3:   two bytes each, a fraction in (0, 1];
//           4:   sparse: zeros but for 1..4 weights at chosen indices and the top score;
//           5:   eight bytes each, the raw bits of a double (NaN, infinities, negatives, ...);
//           6-7: a tag byte each choosing a zero, a weight, a special value or raw bits.
//   tilt    0: none;  1: mass added at low for a clearly negative mean;  2: a mean just below zero;
//           3: a mean of zero or just above (outside the domain). Mass at low can only lower a
//           mean, so a mean already below the target stays; tilts also make p(high) nonzero.
//
// The cost of a scheme is its series: about range (range + 1) terms^2 / 2 products on each kernel,
// and near-zero or non-negative means run all 500 terms. Under libFuzzer, before the series runs,
// its length is bounded (see TermsBound; outside the domain 500 is assumed): a scheme within
// kBudget runs, one within kSampledBudget runs when a hash of the input picks it (1 in kSampleRate,
// so such schemes are still fuzzed, at a cost the fuzzer can carry), and of the rest only the
// checks and the Newton loop run. Replaying a file runs every input in full.
#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>
#include <vector>

#include "stats.h"

namespace {

using namespace vardelune;

constexpr int32_t kMaxRange = 300;
constexpr double kBudget = 2.5e5;       // products per kernel
constexpr double kSampledBudget = 1e6;  // enough for a scheme -1..1 to run all 500 terms
constexpr uint32_t kSampleRate = 16;
constexpr int32_t kInDomainPasses = 1600;

// Set when libFuzzer drives the target; a replay runs every input in full.
bool fuzzing = false;

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint16_t U16() { return static_cast<uint16_t>(Byte() | Byte() << 8); }
  uint32_t U32() { return U16() | static_cast<uint32_t>(U16()) << 16; }
  double Raw() {
    const uint64_t bits = U32() | static_cast<uint64_t>(U32()) << 32;
    return std::bit_cast<double>(bits);
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

const double kSpecial[] = {
    std::numeric_limits<double>::quiet_NaN(),
    -std::numeric_limits<double>::quiet_NaN(),
    std::numeric_limits<double>::infinity(),
    -std::numeric_limits<double>::infinity(),
    -0.0,
    std::numeric_limits<double>::denorm_min(),
    std::numeric_limits<double>::min(),
    std::numeric_limits<double>::max(),
    0x1p+1000,
    -1e-300,
    -1.0,
    1e-300,
    0.5,
    1.0,
};

struct Scheme {
  int32_t low = 0;
  int32_t high = 0;
  std::vector<double> pr;
};

// What the run saw, printed at exit: the figures the pass-count argument is checked against.
struct Tally {
  uint64_t inputs = 0, refused = 0, tooWide = 0, overBudget = 0, computed = 0, inDomain = 0;
  uint64_t beyondBound = 0;  // series longer than TermsBound said: the budget was misjudged
  int32_t passesInDomain = 0, passesOutside = 0, termsInDomain = 0, termsOutside = 0;
  uint64_t inDomainNaNLambda = 0, inDomainNonPositiveLambda = 0, inDomainNonFiniteK = 0;
  ~Tally() {
    if (inputs == 0) return;
    std::fprintf(
        stderr,
        "fuzz_calculate: %llu inputs: %llu refused by the checks, %llu too wide to compute, "
        "%llu over the series budget, %llu computed (%llu inside the domain)\n"
        "fuzz_calculate: most Newton passes %d inside the domain, %d outside; most series "
        "terms %d inside, %d outside\n"
        "fuzz_calculate: inside the domain, lambda NaN %llu times and at or below 0 %llu "
        "times; %llu finite lambda with a non-finite K; %llu series beyond their bound\n",
        static_cast<unsigned long long>(inputs), static_cast<unsigned long long>(refused),
        static_cast<unsigned long long>(tooWide), static_cast<unsigned long long>(overBudget),
        static_cast<unsigned long long>(computed), static_cast<unsigned long long>(inDomain),
        passesInDomain, passesOutside, termsInDomain, termsOutside,
        static_cast<unsigned long long>(inDomainNaNLambda),
        static_cast<unsigned long long>(inDomainNonPositiveLambda),
        static_cast<unsigned long long>(inDomainNonFiniteK),
        static_cast<unsigned long long>(beyondBound));
  }
};
Tally tally;

Scheme Decode(Input& in) {
  Scheme s;
  const uint8_t shape = in.Byte();
  int32_t range = 0;
  switch (shape & 7) {
    case 5: range = 9 + in.Byte() % 24; break;
    case 6: range = 33 + in.U16() % (kMaxRange - 32); break;
    case 7:
      s.low = static_cast<int32_t>(in.U32());
      s.high = static_cast<int32_t>(in.U32());
      break;
    default: range = in.Byte() % 9; break;
  }
  if ((shape & 7) != 7) {
    s.low = -static_cast<int32_t>(in.Byte() % (range + 1));
    s.high = s.low + range;
  }
  const int64_t n64 = int64_t{s.high} - s.low + 1;
  if (n64 < 1 || n64 > kMaxRange + 1) return s;  // the checks alone decide; nothing is computed
  const int32_t n = static_cast<int32_t>(n64);
  s.pr.assign(static_cast<size_t>(n), 0.0);

  const double scale = std::ldexp(1.0, static_cast<int8_t>(in.Byte()) * 4);
  auto weight = [&](uint8_t b) { return b < 96 ? 0.0 : (b - 95) * scale; };
  switch ((shape >> 3) & 7) {
    case 3:
      for (double& v : s.pr) v = (in.U16() + 1.0) / 65536.0 * scale;
      break;
    case 4: {
      const int k = 1 + in.Byte() % 4;
      for (int m = 0; m < k; ++m) {
        const int32_t at = in.U16() % n;
        s.pr[static_cast<size_t>(at)] = (1 + in.Byte()) * scale;
      }
      s.pr.back() = (1 + in.Byte()) * scale;
      break;
    }
    case 5:
      for (double& v : s.pr) v = in.Raw();
      break;
    case 6:
    case 7:
      for (double& v : s.pr) {
        const uint8_t tag = in.Byte();
        switch (tag % 8) {
          case 3:
          case 4: v = weight(in.Byte() | 0x80); break;
          case 5: v = kSpecial[in.Byte() % (sizeof kSpecial / sizeof kSpecial[0])]; break;
          case 6: v = in.Raw(); break;
          default: v = 0; break;
        }
      }
      break;
    default:
      for (double& v : s.pr) v = weight(in.Byte());
      break;
  }

  const int tilt = shape >> 6;
  if (tilt != 0) {
    if (!(s.pr.back() > 0)) s.pr.back() = scale;
    if (s.low < 0) {
      double total = 0, moment = 0;
      for (int32_t i = 0; i < n; ++i) {
        total += s.pr[static_cast<size_t>(i)];
        moment += static_cast<double>(s.low + i) * s.pr[static_cast<size_t>(i)];
      }
      const uint8_t b = in.Byte();
      double target = 0;  // the wanted mean score
      if (tilt == 1) target = s.low * (0.05 + 0.9 * b / 255.0);
      if (tilt == 2) target = -std::ldexp(1.0, -(b % 60));
      if (tilt == 3) target = b % 4 == 0 ? 0 : std::ldexp(1.0, -(b % 60));
      // Mass x added at score low moves the mean to (moment + low x) / (total + x); it can only
      // lower it, and never to low itself.
      const double x = (moment - target * total) / (target - s.low);
      if (x > 0) s.pr[0] += x;
    }
  }
  return s;
}

// An upper bound on the terms of the series inside the domain: P(S_j >= 0) and
// E[e^(lambda S_j); S_j < 0] are both at most M^j for M = E e^(theta S), 0 < theta <= lambda.
// Twice that again covers the weights' drift (they start from beta, not from e^lambda).
int32_t TermsBound(const ScoreDistribution& dist, const LambdaFit& fit) {
  const double theta = fit.lambda / 2;
  if (!(theta > 0) || !std::isfinite(theta)) return kMaxTerms;
  double m = 0;
  for (int32_t i = 0; i <= dist.range; ++i) m += dist.p[i] * std::exp(theta * (dist.low + i));
  if (!(m < 1)) return kMaxTerms;
  double mj = 1;
  for (int32_t j = 1; j < kMaxTerms; ++j) {
    mj *= m;
    if (4 * mj / j <= kTermTolerance) return j;
  }
  return kMaxTerms;
}

bool Sampled(const uint8_t* data, size_t size) {
  uint32_t h = 2166136261u;  // FNV-1a
  for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 16777619u;
  return (h >> 16) % kSampleRate == 0;
}

// Inside the domain, with the sign of the mean known for certain: both sides are summed in long
// double, where each s * p(s) is exact, so only the sums round, by a relative n 2^-64 at most.
bool InDomain(const ScoreDistribution& dist) {
  if (!(dist.low < 0 && dist.high > 0 && dist.p[dist.range] > 0)) return false;
  long double below = 0, above = 0;
  for (int32_t i = 0; i <= dist.range; ++i) {
    const double v = dist.p[i];
    if (!std::isfinite(v) || v < 0) return false;
    const long double term = static_cast<long double>(dist.low + i) * v;
    if (term < 0)
      below -= term;
    else
      above += term;
  }
  const long double slack = (dist.range + 2) * std::ldexp(1.0L, -63);
  return below * (1 - slack) > above * (1 + slack);
}

uint64_t Bits(double v) { return std::bit_cast<uint64_t>(v); }

// The kernel CalculateKFit must report: the plain series for what the blocked kernels do not cover
// (a probability that is negative, NaN or infinite; lambda neither zero nor normal; beta below 1/2
// or infinite), else the one asked for, Best being the last of the table's kernels that this CPU
// runs. Subnormal and tiny
// probabilities stay on the blocked kernels (their terms take exact products).
Kernel Resolved(Kernel asked, const ScoreDistribution& dist, const LambdaFit& fit) {
  if (asked == Kernel::Plain) return Kernel::Plain;
  for (int32_t i = 0; i <= dist.range; ++i) {
    const double v = dist.p[i];
    if (!(v >= 0) || std::isinf(v)) return Kernel::Plain;
  }
  const double lambda = std::fabs(fit.lambda);
  if (!(lambda == 0 || (lambda >= DBL_MIN && lambda <= DBL_MAX))) return Kernel::Plain;
  if (!(fit.beta >= 0.5 && fit.beta <= DBL_MAX)) return Kernel::Plain;
  if (asked == Kernel::Best) {
    Kernel best = Kernel::Plain;
    for (Kernel k : kBlockedKernels) {
      if (KernelSupported(k)) best = k;
    }
    return best;
  }
  return asked;
}

void Fail(const char* what) {
  std::fprintf(stderr, "fuzz_calculate: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzing = true;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ++tally.inputs;
  Input in(data, size);
  const Scheme s = Decode(in);

  if (CheckScoreRange(s.low, s.high).problem != Problem::None) {
    ++tally.refused;
    return 0;
  }
  if (s.pr.empty()) {
    ++tally.tooWide;
    return 0;
  }
  if (CheckProbabilities(s.low, s.high, s.pr.data()).problem != Problem::None) {
    ++tally.refused;
    return 0;
  }

  const ScoreDistribution dist = NormalizeScores(s.low, s.high, s.pr.data());
  if (!dist.p) Fail("no memory for p");
  const LambdaFit fit = CalculateLambda(dist);
  const bool inDomain = InDomain(dist);
  if (fit.passes < 1 || fit.passes > kMaxNewtonPasses) Fail("Newton passes beyond the cap");
  if (inDomain && fit.passes > kInDomainPasses) Fail("Newton passes beyond the in-domain bound");
  int32_t& mostPasses = inDomain ? tally.passesInDomain : tally.passesOutside;
  if (fit.passes > mostPasses) mostPasses = fit.passes;
  if (inDomain) {
    // Not failures, but worth seeing: a root inside the domain that is NaN or not positive.
    if (std::isnan(fit.lambda)) ++tally.inDomainNaNLambda;
    if (fit.lambda <= 0) ++tally.inDomainNonPositiveLambda;
  }

  const int32_t bound = inDomain ? TermsBound(dist, fit) : kMaxTerms;
  if (fuzzing) {
    const double cost = static_cast<double>(dist.range) * (dist.range + 1.0) * bound * bound / 2;
    if (cost > kSampledBudget || (cost > kBudget && !Sampled(data, size))) {
      ++tally.overBudget;
      return 0;
    }
  }

  const std::optional<KFit> plain = CalculateKFit(dist, fit, Kernel::Plain);
  if (!plain) Fail("no memory for the table");
  if (plain->kernel != Kernel::Plain) Fail("Plain did not run the plain series");
  if (plain->terms < 1 || plain->terms > kMaxTerms) Fail("series terms beyond the cap");
  Kernel kernels[std::size(kBlockedKernels) + 1] = {Kernel::Best};
  std::copy(std::begin(kBlockedKernels), std::end(kBlockedKernels), kernels + 1);
  for (Kernel kernel : kernels) {
    if (!KernelSupported(kernel)) continue;
    const std::optional<KFit> k = CalculateKFit(dist, fit, kernel);
    if (!k) Fail("no memory for the table");
    if (k->kernel != Resolved(kernel, dist, fit) || k->plan.kernel != k->kernel) {
      Fail("the kernel reported is not the one that ran");
    }
    if (Bits(k->K) != Bits(plain->K)) Fail("K differs from Plain");
    if (Bits(k->Sum) != Bits(plain->Sum)) Fail("Sum differs from Plain");
    if (k->terms != plain->terms) Fail("terms differ from Plain");
    if (k->span != plain->span) Fail("span differs from Plain");
  }

  ++tally.computed;
  if (plain->terms > bound) ++tally.beyondBound;
  int32_t& mostTerms = inDomain ? tally.termsInDomain : tally.termsOutside;
  if (plain->terms > mostTerms) mostTerms = plain->terms;
  if (inDomain) {
    ++tally.inDomain;
    // Not a failure, but worth seeing: a K that is not finite for a finite lambda (an infinite
    // lambda is the documented weight underflow).
    if (std::isfinite(fit.lambda) && !std::isfinite(plain->K)) ++tally.inDomainNonFiniteK;
  }
  return 0;
}
