// Newton's weights through the subnormal range: CalculateLambda, whose products that may meet a
// subnormal are formed exactly without a subnormal multiply, against the loop written out with
// plain multiplies, bit for bit. Built twice: in the native tests, and in the checked build, where
// any plain product in CalculateLambda that meets the subnormal range aborts the run.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "stats.h"
#include "stats/series/exact_product.h"

namespace vardelune {
namespace {

uint64_t Bits(double v) { return std::bit_cast<uint64_t>(v); }

struct Counts {
  int64_t tinyProducts = 0;  // products whose operand or exact value lies below 2^-1022
};

// The Newton iteration exactly as written down, with the hardware multiply.
LambdaFit PlainNewton(const ScoreDistribution& dist, Counts* counts) {
  const double* p = dist.p.get();
  auto multiply = [counts](double a, double b) {
    if (exact_product::IsAssistedProduct(a, b)) ++counts->tinyProducts;
    return a * b;
  };
  LambdaFit fit;
  double lambda = -std::log(p[dist.range]) / static_cast<double>(dist.high);
  const double below = static_cast<double>(dist.low - 1);
  double delta;
  do {
    fit.beta = std::exp(lambda);
    double temp = std::exp(below * lambda);
    double y = 0;
    double slope = 0;
    for (int32_t i = 0; i <= dist.range; ++i) {
      temp = multiply(temp, fit.beta);
      const double temp2 = multiply(p[i], temp);
      y = y + temp2;
      slope = slope + multiply(static_cast<double>(dist.low + i), temp2);
    }
    fit.slope = slope;
    delta = (y - 1) / slope;
    lambda = lambda - delta;
    ++fit.passes;
  } while (delta / lambda > kLambdaTolerance && fit.passes < kMaxNewtonPasses);
  fit.lambda = lambda;
  return fit;
}

struct Scheme {
  std::string name;
  int32_t low;
  std::vector<double> pr;
};

// Scores low..high whose first weight e^((low - 1) lambda) starts deep in the subnormal range:
// the start value -ln p(high) / high is chosen to put (low - 1) times it at `start` (between -708
// and -745 the weight is subnormal), the lowest score's weight and random small ones below zero
// keep the mean negative, and a few probabilities are tiny: normal, or some subnormal themselves
// (then no pass may take the plain multiply for all its later weights). With no probability at
// score 0 the root lies close to the start, and every pass crosses.
Scheme Crossing(std::mt19937_64& rng, int32_t low, int32_t high, double start, double zeroShare,
                bool subnormalProbabilities) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  Scheme s;
  s.name = "scores " + std::to_string(low) + ".." + std::to_string(high) + ", start weight e^" +
           std::to_string(static_cast<int>(start)) + ", share at 0 " + std::to_string(zeroShare) +
           (subnormalProbabilities ? ", subnormal probabilities" : "");
  s.low = low;
  s.pr.assign(static_cast<std::size_t>(high - low) + 1, 0.0);
  const double lambda0 = start / static_cast<double>(low - 1);
  s.pr.back() = std::exp(-lambda0 * high);
  double rest = 1 - s.pr.back();
  for (int32_t i = 1; i < high - low; ++i) {
    if (unit(rng) < 0.3) {
      const double v = rest * 0.02 * unit(rng);
      s.pr[i] = v;
      rest -= v;
    }
  }
  const double normal[] = {1e-300, 3e-290, 2.3e-308};
  const double subnormal[] = {1e-300, 3e-310, 5e-324, 1e-320, 2e-308};
  if (subnormalProbabilities) {
    for (double t : subnormal) s.pr[1 + rng() % (s.pr.size() - 2)] = t;
    s.pr[s.pr.size() - 2] = 4e-320;  // at score high - 1, which has a large weight
  } else {
    for (double t : normal) s.pr[1 + rng() % (s.pr.size() - 2)] = t;
  }
  s.pr[0] = rest * (1 - zeroShare);  // the lowest score
  s.pr[static_cast<std::size_t>(-low)] += rest * zeroShare;
  return s;
}

std::vector<Scheme> Schemes() {
  std::mt19937_64 rng(20261218);
  std::vector<Scheme> out;
  // Written down: the lowest weight underflows to zero at the start (an infinite lambda after one
  // pass), or to a subnormal that the first passes go through.
  out.push_back({"scores -170..1, weight underflows", -170, std::vector<double>(172, 0.0)});
  out.back().pr[0] = 0.5;
  out.back().pr[170] = 0.49;
  out.back().pr[171] = 0.01;
  out.push_back({"scores -300..1, subnormal first weights", -300, std::vector<double>(302, 0.0)});
  out.back().pr[0] = 0.3;
  out.back().pr[300] = 0.61;
  out.back().pr[301] = 0.09;  // start 2.41: e^(-301 * 2.41) ~ e^-725
  for (int32_t range : {60, 171, 400, 1000, 3000}) {
    for (double start : {-710.0, -725.0, -740.0, -744.0}) {
      for (double zeroShare : {0.0, 0.4}) {
        for (bool subnormalProbabilities : {false, true}) {
          out.push_back(Crossing(rng, -range + 1, 1, start, zeroShare, subnormalProbabilities));
          out.push_back(Crossing(rng, -range + 3, 3, start, zeroShare, subnormalProbabilities));
        }
      }
    }
  }
  return out;
}

TEST(NewtonThroughSubnormals, MatchesThePlainLoopBitForBit) {
  int64_t tiny = 0;
  int32_t crossing = 0;
  for (const Scheme& s : Schemes()) {
    const int32_t high = s.low + static_cast<int32_t>(s.pr.size()) - 1;
    const ScoreDistribution dist = NormalizeScores(s.low, high, s.pr.data());
    Counts counts;
    const LambdaFit want = PlainNewton(dist, &counts);
    const LambdaFit got = CalculateLambda(dist);
    EXPECT_EQ(Bits(got.lambda), Bits(want.lambda)) << s.name;
    EXPECT_EQ(Bits(got.beta), Bits(want.beta)) << s.name;
    EXPECT_EQ(Bits(got.slope), Bits(want.slope)) << s.name;
    EXPECT_EQ(got.passes, want.passes) << s.name;
    tiny += counts.tinyProducts;
    if (counts.tinyProducts > 0) ++crossing;
  }
  // The schemes really take the weights through the subnormal range, many products of them.
  EXPECT_GE(crossing, 160);
  EXPECT_GT(tiny, 10000);
  RecordProperty("tiny_products", std::to_string(tiny));
}

}  // namespace
}  // namespace vardelune
