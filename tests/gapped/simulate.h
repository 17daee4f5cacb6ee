// Schemes and calls for the tests and the benchmark of the island simulation.
#pragma once

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "gapped/gapped.h"
#include "tests/example_data.h"

namespace vardelune::gapped {

struct Scheme {
  int32_t letters;
  std::vector<int32_t> scores;
  std::vector<double> query, subject;  // frequencies
};

// Four letters, equally likely, match and mismatch scores.
inline Scheme Dna(int32_t match, int32_t mismatch) {
  Scheme s{4, std::vector<int32_t>(16, mismatch), std::vector<double>(4, 0.25),
           std::vector<double>(4, 0.25)};
  for (int a = 0; a < 4; ++a) s.scores[a * 4 + a] = match;
  return s;
}

// Random integer scores in lo..hi and random frequencies, different for query and subject.
inline Scheme RandomScheme(int32_t letters, int32_t hi, int32_t lo, uint64_t seed) {
  std::mt19937_64 rng(seed);
  Scheme s{letters, std::vector<int32_t>(letters * letters), std::vector<double>(letters),
           std::vector<double>(letters)};
  for (int32_t& v : s.scores) v = lo + static_cast<int32_t>(rng() % uint64_t(hi - lo + 1));
  for (double& f : s.query) f = 0.1 + double(rng() % 1000) / 1000;
  for (double& f : s.subject) f = 0.1 + double(rng() % 1000) / 1000;
  return s;
}

// A single letter: every cell scores the same.
inline Scheme OneLetter(int32_t score) { return Scheme{1, {score}, {1.0}, {2.0}}; }

// Five letters, of which the query never draws letter 1 and the subject never letter 3 (nor 4,
// the only letter with a high match score against itself).
inline Scheme ZeroFrequency() {
  Scheme s{5, std::vector<int32_t>(25, -2), {0.3, 0.0, 0.2, 0.4, 0.1}, {0.5, 0.2, 0.3, 0.0, 0.0}};
  for (int a = 0; a < 5; ++a) s.scores[a * 5 + a] = a == 4 ? 50 : 3;
  s.scores[1 * 5 + 0] = 40;  // never drawn: the query has no letter 1
  return s;
}

// BLOSUM62 with the Robinson & Robinson frequencies for query and subject, from examples/data.
inline Scheme Blosum62(const std::string& dir) {
  const example_data::Matrix m = example_data::Blosum62WithRobinson(dir);
  Scheme s{static_cast<int32_t>(m.letters.size()), m.scores, {}, {}};
  for (char a : m.letters) s.query.push_back(m.freq.at(a));
  s.subject = s.query;
  return s;
}

inline Request MakeRequest(const Scheme& s, int32_t open, int32_t extend, int32_t m, int32_t n,
                           uint64_t seed, int64_t firstPair, int32_t pairs, int32_t cutoff,
                           int32_t kernel) {
  return Request{s.scores.data(),
                 s.letters,
                 s.query.data(),
                 s.subject.data(),
                 open,
                 extend,
                 m,
                 n,
                 seed,
                 firstPair,
                 pairs,
                 cutoff,
                 kernel};
}

// The output array, or the message of a failed call.
inline std::vector<int32_t> RunSimulation(const Request& r) {
  Buffer<int32_t> out;
  const Outcome o = Simulate(r, &out);
  if (o.status != Status::Ok) throw std::runtime_error(o.message);
  return std::vector<int32_t>(out.begin(), out.end());
}

// Pair g's letters, drawn as the simulation draws them: the query first, then the subject.
inline void DrawPair(const Scheme& s, int32_t m, int32_t n, uint64_t seed, int64_t pair,
                     std::vector<int>* q, std::vector<int>* d) {
  LetterSampler qs, ds;
  qs.Init(s.query.data(), s.letters);
  ds.Init(s.subject.data(), s.letters);
  PairGenerator gen(seed, static_cast<uint64_t>(pair));
  q->clear();
  d->clear();
  for (int32_t i = 0; i < m; ++i) q->push_back(qs.Draw(gen.Next()));
  for (int32_t j = 0; j < n; ++j) d->push_back(ds.Draw(gen.Next()));
}

}  // namespace vardelune::gapped
