// Every kernel of the table against the scalar reference, the whole output array compared; the
// batching of pairs; the checks of the arguments.

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "gapped/gapped.h"
#include "tests/gapped/simulate.h"

namespace vardelune::gapped {
namespace {

TEST(KernelTable, ScalarAndPortableAlwaysRunAndBestIsTheWidest) {
  const int32_t bits = AvailableKernels();
  EXPECT_TRUE(bits & (1 << kScalar));
  EXPECT_TRUE(bits & (1 << kPortable));
  const KernelInfo* best = FindKernel(kBest);
  ASSERT_NE(best, nullptr);
  for (const KernelInfo& k : Kernels()) {
    if (k.runs()) {
      EXPECT_LE(k.lanes, best->lanes) << k.name;
    }
  }
#if defined(__x86_64__)
  // Every x86-64 CPU with AVX-512F/BW (this test machine) gets the widest kernel; the emulated
  // CPUs of tests/gapped/CMakeLists.txt say which one they must get.
  const char* cpu = std::getenv("VARDELUNE_TEST_CPU");
  if (cpu != nullptr && std::string(cpu) == "Nehalem") {
    EXPECT_EQ(best->id, kPortable);
    EXPECT_EQ(bits, (1 << kScalar) | (1 << kPortable));
  } else if (cpu != nullptr && std::string(cpu) == "Haswell") {
    EXPECT_EQ(best->id, kAvx2);
  } else if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")) {
    EXPECT_EQ(best->id, kAvx512);
  }
#else
  EXPECT_EQ(best->id, kPortable);
#endif
}

struct KernelCase {
  const char* name;
  Scheme scheme;
  int32_t open, extend, m, n, pairs, cutoff;
  bool wideIds;
  bool none = false;  // no cell is positive: every pair's maximum is 0
};

std::string DataDir() { return VARDELUNE_DATA_DIR; }

const std::vector<KernelCase>& Cases() {
  static const std::vector<KernelCase> cases = {
      // The scheme the simulation is for, with a cutoff near the islands that matter.
      {"blosum62_11_1", Blosum62(DataDir()), 11, 1, 180, 230, 37, 18, false},
      {"blosum62_11_1_wide_ids", Blosum62(DataDir()), 11, 1, 90, 70, 19, 14, true},
      // Queries too short against the alphabet for the subject profiles: scores from the matrix.
      {"blosum62_short_queries", Blosum62(DataDir()), 11, 1, 60, 300, 21, 14, false},
      // Cheap gaps and cutoff 1: every positive cell is counted, and ties abound.
      {"dna_cheap_gaps", Dna(2, -3), 1, 1, 64, 77, 21, 1, false},
      {"dna_free_extension", Dna(1, -1), 2, 0, 50, 41, 17, 3, false},
      {"dna_open_zero", Dna(3, -2), 0, 2, 33, 65, 9, 1, false},
      {"random_scores", RandomScheme(7, 5, -6, 3), 3, 1, 70, 70, 23, 4, false},
      {"gaps_impossible", Blosum62(DataDir()), 1000000000, 1000000000, 120, 140, 18, 10, false},
      {"extension_impossible", Dna(2, -3), 0, 1000000000, 40, 50, 11, 2, false},
      {"one_letter", OneLetter(1), 1, 1, 30, 45, 5, 5, false},
      {"one_letter_negative", OneLetter(-1), 1, 1, 30, 45, 5, 1, false, true},
      {"zero_frequency", ZeroFrequency(), 2, 1, 60, 60, 17, 1, false},
      {"one_column", Dna(2, -3), 1, 1, 200, 1, 33, 1, false},
      {"one_row", Dna(2, -3), 1, 1, 1, 200, 33, 1, false},
  };
  return cases;
}

class EveryKernel : public ::testing::TestWithParam<std::tuple<int, int32_t>> {};

TEST_P(EveryKernel, GivesTheReferenceArray) {
  const KernelCase& c = Cases()[std::get<0>(GetParam())];
  const int32_t kernel = std::get<1>(GetParam());
  if (FindKernel(kernel) == nullptr) GTEST_SKIP() << "this CPU does not run kernel " << kernel;
  Request r = MakeRequest(c.scheme, c.open, c.extend, c.m, c.n, /*seed=*/0x5eed, /*first=*/1000,
                          c.pairs, c.cutoff, kScalar);
  r.wideIds = c.wideIds;
  std::vector<int32_t> expected = RunSimulation(r);
  r.kernel = kernel;
  std::vector<int32_t> got = RunSimulation(r);
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[1], FindKernel(kernel)->id);
  got[1] = expected[1];
  EXPECT_EQ(expected[0] == 0, c.none) << "islands reported: " << expected[0];
  ASSERT_EQ(got.size(), expected.size());
  EXPECT_EQ(got, expected);
}

// A kernel's name from the whole table, whether or not this CPU runs it: its cases keep their
// names on every machine, and make test's summary can name one that did not run.
std::string KernelLabel(int32_t id) {
  if (id == kBest) return "best";
  for (const KernelInfo& k : Kernels()) {
    if (k.id == id) return k.name;
  }
  return "kernel" + std::to_string(id);
}

std::vector<int32_t> KernelIds() {
  std::vector<int32_t> ids;
  for (const KernelInfo& k : Kernels()) {
    if (k.id != kScalar) ids.push_back(k.id);
  }
  ids.push_back(kBest);
  return ids;
}

INSTANTIATE_TEST_SUITE_P(Kernels, EveryKernel,
                         ::testing::Combine(::testing::Range(0, int(Cases().size())),
                                            ::testing::ValuesIn(KernelIds())),
                         [](const auto& info) {
                           return std::string(Cases()[std::get<0>(info.param)].name) + "_" +
                                  KernelLabel(std::get<1>(info.param));
                         });

// The same pairs in one call and split in two at a point that is no multiple of any kernel's lane
// count: the same records, the pair indices counted from each call's first pair.
TEST(Batching, SplittingTheBatchChangesNothing) {
  const Scheme s = Dna(2, -3);
  for (const KernelInfo& k : Kernels()) {
    if (!k.runs()) continue;
    const std::vector<int32_t> whole =
        RunSimulation(MakeRequest(s, 2, 1, 40, 50, 99, 500, 45, 6, k.id));
    std::vector<int32_t> joined = {0, k.id};
    std::vector<int32_t> records;
    for (auto [first, count] : {std::pair{500, 13}, std::pair{513, 32}}) {
      const std::vector<int32_t> part =
          RunSimulation(MakeRequest(s, 2, 1, 40, 50, 99, first, count, 6, k.id));
      joined[0] += part[0];
      joined.insert(joined.end(), part.begin() + 2, part.begin() + 2 + count);
      for (std::size_t at = 2 + count; at < part.size(); at += 6) {
        records.insert(records.end(), part.begin() + at, part.begin() + at + 6);
        records[records.size() - 6] += first - 500;
      }
    }
    joined.insert(joined.end(), records.begin(), records.end());
    EXPECT_GT(whole[0], 0);
    EXPECT_EQ(whole, joined) << k.name;
  }
}

// Different seeds and pair numbers give different pairs; the same give the same.
TEST(Pairs, DependOnSeedAndPairNumberOnly) {
  const Scheme s = Blosum62(DataDir());
  std::vector<int> q1, d1, q2, d2;
  DrawPair(s, 50, 60, 1, 7, &q1, &d1);
  DrawPair(s, 50, 60, 1, 7, &q2, &d2);
  EXPECT_EQ(q1, q2);
  EXPECT_EQ(d1, d2);
  DrawPair(s, 50, 60, 2, 7, &q2, &d2);
  EXPECT_NE(q1, q2);
  DrawPair(s, 50, 60, 1, 8, &q2, &d2);
  EXPECT_NE(q1, q2);
}

// The letters of three pairs as tests/gapped/pair_letters.py computes them, independently of this
// code: the generator, its seeding and the thresholds, on every platform the test runs on.
TEST(Pairs, AreThePublishedGeneratorsLetters) {
  struct Expected {
    uint64_t seed, pair;
    std::vector<int> query, subject;
  };
  const std::vector<Expected> expected = {
      {0u,
       0u,
       {3, 3, 0, 2, 3, 3, 2, 3, 3, 3, 0, 0, 0, 3, 2, 2, 3, 2, 3, 0, 2, 2, 2, 3},
       {3, 1, 3, 3, 3, 3, 0, 1, 3, 0, 3, 3, 3, 0, 0, 1, 3, 3, 0, 0, 3, 3, 0, 3}},
      {12345u,
       7u,
       {2, 3, 3, 0, 3, 3, 2, 2, 3, 0, 3, 3, 2, 2, 2, 3, 2, 2, 3, 3, 2, 3, 3, 3},
       {0, 1, 3, 3, 3, 3, 0, 0, 3, 3, 0, 3, 1, 3, 3, 3, 0, 3, 1, 3, 3, 0, 1, 1}},
      {18446744073709551615u,
       9223372036854775807u,
       {2, 3, 3, 3, 3, 3, 2, 3, 2, 2, 3, 2, 3, 2, 3, 3, 2, 3, 3, 2, 2, 2, 2, 2},
       {3, 1, 3, 3, 0, 0, 3, 3, 3, 3, 0, 0, 3, 0, 3, 1, 3, 3, 3, 1, 3, 3, 3, 3}},
  };
  Scheme s = Dna(1, -1);
  s.query = {0.125, 0.0, 0.375, 0.5};
  s.subject = {0.25, 0.25, 0.0, 0.5};
  for (const Expected& e : expected) {
    std::vector<int> q, d;
    DrawPair(s, 24, 24, e.seed, int64_t(e.pair), &q, &d);
    EXPECT_EQ(q, e.query) << e.seed << " " << e.pair;
    EXPECT_EQ(d, e.subject) << e.seed << " " << e.pair;
  }
}

TEST(Pairs, TwentyUnevenLettersAreThePublishedGeneratorsLetters) {
  Scheme s = RandomScheme(20, 1, -1, 1);
  for (int a = 0; a < 20; ++a) s.query[a] = a == 5 ? 0.0 : (a % 7) + 0.1;
  s.subject = s.query;
  std::vector<int> q, d;
  DrawPair(s, 40, 40, 99, 5, &q, &d);
  EXPECT_EQ(q, (std::vector<int>{17, 3, 18, 9,  19, 2,  18, 19, 3,  10, 11, 17, 18, 18,
                                 6,  4, 4,  13, 3,  19, 13, 11, 13, 16, 15, 3,  13, 18,
                                 19, 4, 12, 13, 4,  19, 13, 13, 12, 11, 9,  13}));
  EXPECT_EQ(d, (std::vector<int>{16, 3, 2,  13, 13, 11, 6,  13, 10, 13, 6,  13, 8,  17,
                                 13, 6, 13, 13, 6,  4,  12, 6,  1,  18, 18, 3,  19, 10,
                                 11, 2, 18, 15, 17, 6,  13, 13, 12, 10, 12, 16}));
}

// The guided walk of Draw against the binary search, at every threshold, just below it, and at
// random words, for alphabets with runs of zero frequencies and letters far below 1/256.
TEST(Pairs, DrawFindsTheLetterTheThresholdsSay) {
  std::mt19937_64 rng(4);
  for (int letters : {1, 2, 20, 255, 256}) {
    std::vector<double> f(letters);
    for (int a = 0; a < letters; ++a) {
      f[a] = a % 5 == 1 ? 0.0 : a % 3 == 0 ? 1e-6 : double(rng() % 100);
    }
    f[0] = 1;
    LetterSampler sampler;
    sampler.Init(f.data(), letters);
    const auto t = sampler.thresholds();
    std::vector<uint64_t> us;
    for (uint64_t v : t) {
      if (v < (uint64_t{1} << 53)) us.push_back(v);
      if (v > 0) us.push_back(v - 1);
    }
    for (int k = 0; k < 10000; ++k) us.push_back(rng() >> 11);
    for (uint64_t u : us) {
      const int32_t a = sampler.Draw(u << 11);
      ASSERT_EQ(a, sampler.Search(u)) << letters << " " << u;
      ASSERT_TRUE(t[a] <= u && u < t[a + 1]) << letters << " " << u;
    }
  }
}

struct BadCase {
  const char* name;
  void (*change)(Request*);
  const char* message;  // a part of the message
};

class BadArgument : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadArgument, IsRefusedNamingIt) {
  Scheme s = Dna(2, -3);
  Request r = MakeRequest(s, 2, 1, 40, 50, 1, 0, 4, 5, kBest);
  GetParam().change(&r);
  Buffer<int32_t> out;
  const Outcome o = Simulate(r, &out);
  EXPECT_EQ(o.status, Status::BadArgument);
  EXPECT_NE(std::string(o.message).find(GetParam().message), std::string::npos) << o.message;
}

// The scheme's arrays are the test's own: they outlive every call.
int32_t kHugeScore[16] = {1000001, -3, -3, -3, -3, 2, -3, -3, -3, -3, 2, -3, -3, -3, -3, 2};
int32_t kHighScores[16] = {20000, -3, -3, -3, -3, 2, -3, -3, -3, -3, 2, -3, -3, -3, -3, 2};
double kNegative[4] = {0.25, -0.25, 0.25, 0.25};
double kNaN[4] = {0.25, 0.25, __builtin_nan(""), 0.25};
double kZeros[4] = {0, 0, 0, 0};
double kHuge[4] = {1e308, 1e308, 0, 0};

INSTANTIATE_TEST_SUITE_P(
    Checks, BadArgument,
    ::testing::Values(
        BadCase{"letters", [](Request* r) { r->letters = 257; }, "letters is 257"},
        BadCase{"score", [](Request* r) { r->scores = kHugeScore; }, "scores[0] is 1000001"},
        BadCase{"negative_frequency", [](Request* r) { r->queryFrequencies = kNegative; },
                "queryFrequencies[1] is -0.25"},
        BadCase{"nan_frequency", [](Request* r) { r->subjectFrequencies = kNaN; },
                "subjectFrequencies[2] is NaN"},
        BadCase{"zero_frequencies", [](Request* r) { r->queryFrequencies = kZeros; },
                "the sum of queryFrequencies is 0"},
        BadCase{"infinite_sum", [](Request* r) { r->subjectFrequencies = kHuge; },
                "the sum of subjectFrequencies is Infinity"},
        BadCase{"open", [](Request* r) { r->gapOpen = -1; }, "gapOpen is -1"},
        BadCase{"extend", [](Request* r) { r->gapExtend = 1000000001; }, "gapExtend is 1000000001"},
        BadCase{"free_gaps",
                [](Request* r) {
                  r->gapOpen = 0;
                  r->gapExtend = 0;
                },
                "gapOpen + gapExtend is 0"},
        BadCase{"query_length", [](Request* r) { r->queryLength = 0; }, "queryLength is 0"},
        BadCase{"subject_length", [](Request* r) { r->subjectLength = 100001; },
                "subjectLength is 100001"},
        BadCase{"first_pair", [](Request* r) { r->firstPair = -1; }, "firstPair is -1"},
        BadCase{"pairs", [](Request* r) { r->pairs = 0; }, "pairs is 0"},
        BadCase{"pair_overflow", [](Request* r) { r->firstPair = INT64_MAX - 1; },
                "firstPair + pairs"},
        BadCase{"cells",
                [](Request* r) {
                  r->queryLength = 100000;
                  r->subjectLength = 100000;
                  r->pairs = 110;
                },
                "pairs * queryLength * subjectLength is 1100000000000"},
        BadCase{"cutoff", [](Request* r) { r->cutoff = 0; }, "cutoff is 0"},
        BadCase{"cell_score",
                [](Request* r) {
                  r->scores = kHighScores;
                  r->queryLength = 60000;
                  r->subjectLength = 60000;
                  r->pairs = 1;
                },
                "the highest score 20000 times the shorter length 60000"},
        BadCase{"kernel", [](Request* r) { r->kernel = 5; }, "kernel is 5"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vardelune::gapped
