// The benchmark's schemes, shared by the benchmarks and by the test that runs the kernels on them
// with every plain multiply checked: the schemes where the series costs most, and whose table
// tails go deepest into the subnormal range.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tests/example_data.h"

namespace vardelune::bench {

struct Scheme {
  std::string name;
  int32_t low;
  std::vector<double> pr;
  int32_t high() const { return low + static_cast<int32_t>(pr.size()) - 1; }
};

// A dense random scheme on low..low+range whose mean is pushed to just below zero, so the
// series runs all 500 terms. density < 1 zeroes that share of the probabilities.
inline Scheme NearZeroMean(int32_t range, double density, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  Scheme s;
  s.low = -((range + 1) / 2);
  s.pr.assign(static_cast<std::size_t>(range) + 1, 0.0);
  for (double& v : s.pr) v = unit(rng) < density ? 0.1 + unit(rng) : 0.0;
  s.pr.front() = std::max(s.pr.front(), 0.5);
  s.pr.back() = std::max(s.pr.back(), 0.1);
  double mean = 0, total = 0;
  for (std::size_t i = 0; i < s.pr.size(); ++i) {
    mean += (s.low + static_cast<double>(i)) * s.pr[i];
    total += s.pr[i];
  }
  // Move mass between the two ends until the mean per unit of probability is -1e-3.
  const double target = -1e-3 * total;
  const double shift = (mean - target) / (s.high() - s.low);  // mass from high to low
  s.pr.front() += std::max(0.0, shift);
  s.pr.back() += std::max(0.0, -shift);
  return s;
}

// p(s) = sum of f_a f_b over the pairs with M[a][b] = s.
inline Scheme Blosum62() {
  const example_data::Matrix m = example_data::Blosum62WithRobinson(VARDELUNE_DATA_DIR);
  std::map<int, double> p;
  const std::size_t n = m.letters.size();
  for (std::size_t r = 0; r < m.rowLetters.size(); ++r) {
    for (std::size_t b = 0; b < n; ++b) {
      p[m.scores[r * n + b]] += m.freq.at(m.rowLetters[r]) * m.freq.at(m.letters[b]);
    }
  }
  Scheme s{"blosum62", p.begin()->first, {}};
  for (int score = p.begin()->first; score <= p.rbegin()->first; ++score) {
    s.pr.push_back(p.count(score) ? p[score] : 0.0);
  }
  return s;
}

// Near-zero means at ranges 2 to 250 (all 500 terms, but 376 at range 15), BLOSUM62 with the
// Robinson frequencies (46 terms) and a sparse scheme with 80 % zero probabilities. The names are
// the benchmarks' (bench/report.py reads them).
inline std::vector<Scheme> BenchSchemes() {
  std::vector<Scheme> schemes;
  for (int32_t range : {2, 4, 15, 30, 60, 120, 250}) {
    Scheme s = NearZeroMean(range, 1.0, 1000 + range);
    s.name = "mean~0/range:" + std::to_string(range);
    schemes.push_back(std::move(s));
  }
  schemes.push_back(Blosum62());
  Scheme sparse = NearZeroMean(100, 0.2, 7);
  sparse.name = "80%zero/range:100";
  schemes.push_back(std::move(sparse));
  return schemes;
}

// The slowest schemes found for their range (all 500 terms): the scores -range/2..range/2 all
// given 1 but the lowest 1.2, with every other probability subnormal (1e-318) or tiny (1e-200).
// Half their terms are exact, and with the subnormal one half the table's entries are subnormal.
inline std::vector<Scheme> WorstSchemes(int32_t range) {
  std::vector<Scheme> schemes;
  for (const auto& [name, every] :
       {std::pair{"alternate_subnormal", 1e-318}, {"alternate_tiny", 1e-200}}) {
    Scheme s{std::string(name) + "/range:" + std::to_string(range), -(range / 2),
             std::vector<double>(static_cast<std::size_t>(range) + 1, 1.0)};
    s.pr.front() = 1.2;
    for (int32_t i = 1; i < range; i += 2) s.pr[static_cast<std::size_t>(i)] = every;
    schemes.push_back(std::move(s));
  }
  return schemes;
}

// Schemes that once left the fast path or made it slow, each a near-zero mean that runs all 500
// terms: all scores 1 but the lowest 1.2 and the middle one given 1e-320 (subnormal once
// normalised) or 1e-300 instead of 0; a dense one whose p(high) is 1e-300; and a scheme with 80 %
// zeros, some of them given 1e-321. Small ranges, as the checked build runs them under emulation
// too; the bench's measurements of the same shapes at larger ranges are in docs/api.md.
inline std::vector<Scheme> AdversarialSchemes() {
  std::vector<Scheme> schemes;
  for (const auto& [name, middle] : {std::pair{"subnormal_p", 1e-320}, {"tiny_p", 1e-300}}) {
    Scheme s{std::string(name) + "/range:30", -15, std::vector<double>(31, 1.0)};
    s.pr.front() = 1.2;
    s.pr[15] = middle;
    schemes.push_back(std::move(s));
  }
  Scheme high = NearZeroMean(30, 1.0, 1030);
  high.pr.back() = 1e-300;
  high.name = "tiny_p_high/range:30";
  schemes.push_back(std::move(high));
  Scheme sparse = NearZeroMean(60, 0.2, 7);
  for (std::size_t i = 3; i < sparse.pr.size(); i += 9) {
    if (sparse.pr[i] == 0) sparse.pr[i] = 1e-321;
  }
  sparse.name = "80%zero_subnormals/range:60";
  schemes.push_back(std::move(sparse));
  for (Scheme& s : WorstSchemes(30)) schemes.push_back(std::move(s));
  return schemes;
}

}  // namespace vardelune::bench
