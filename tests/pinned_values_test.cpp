// Pinned values: lambda and K bit for bit, with the Newton passes, series terms and span, for a
// table of schemes, through the plain series and every kernel.
//
// The values are those of tests/pinned_values.tsv, which the JVM tests read too; they come from
// scripts/pinned_values.py, a separate implementation of the same steps in Python (whose floats
// are IEEE doubles, and whose exp and log are libm's), which writes and checks the file. The
// kernels are tested against the plain series elsewhere; this table is what tests the plain series
// itself, so a fault there, such as weights started from the wrong lambda or the last term left
// out of Sum, fails it.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "kernel_list.h"
#include "stats.h"

namespace vardelune {
namespace {

struct Pinned {
  std::string name;
  int32_t low = 0;
  int32_t high = 0;
  std::vector<double> pr;  // scores low, low + 1, ...
  double lambda = 0;
  double K = 0;
  int32_t passes = 0;  // Newton passes
  int32_t terms = 0;   // series terms
  int32_t span = 0;
  double root = 0;  // the exact root where it is known in closed form, else 0
};

// The table, and what kept a line of it from being read (none when all is well).
struct PinnedTable {
  std::vector<Pinned> rows;
  std::vector<std::string> errors;
};

// A double as written in the table: strtod reads the shortest round-trip form back to its bits.
bool ParseDouble(const std::string& text, double* v) {
  char* end = nullptr;
  *v = std::strtod(text.c_str(), &end);
  return !text.empty() && *end == '\0';
}

bool ParseInt(const std::string& text, int32_t* v) {
  char* end = nullptr;
  const long n = std::strtol(text.c_str(), &end, 10);
  *v = static_cast<int32_t>(n);
  return !text.empty() && *end == '\0' && n == *v;
}

bool ParseProbabilities(const std::string& text, std::vector<double>* pr) {
  std::istringstream in(text);
  for (std::string token; in >> token;) {
    const std::size_t star = token.find('*');
    double v = 0;
    if (!ParseDouble(token.substr(0, star), &v)) return false;
    long count = 1;
    if (star != std::string::npos) count = std::strtol(token.c_str() + star + 1, nullptr, 10);
    if (count < 1) return false;
    pr->insert(pr->end(), static_cast<std::size_t>(count), v);
  }
  return !pr->empty();
}

PinnedTable ReadPinnedTable() {
  PinnedTable table;
  std::ifstream in(VARDELUNE_PINNED_VALUES);
  if (!in) table.errors.push_back("cannot open " VARDELUNE_PINNED_VALUES);
  bool header = true;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    if (header) {  // the column names
      header = false;
      continue;
    }
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
    Pinned row;
    bool ok = f.size() == 10;
    if (ok) {
      row.name = f[0];
      ok = ParseInt(f[1], &row.low) && ParseInt(f[2], &row.high) &&
           ParseDouble(f[3], &row.lambda) && ParseDouble(f[4], &row.K) &&
           ParseInt(f[5], &row.passes) && ParseInt(f[6], &row.terms) && ParseInt(f[7], &row.span) &&
           ParseDouble(f[8], &row.root) && ParseProbabilities(f[9], &row.pr) &&
           row.high >= row.low && row.pr.size() == static_cast<std::size_t>(row.high - row.low) + 1;
    }
    if (ok) {
      table.rows.push_back(row);
    } else {
      table.errors.push_back("cannot read the line: " + line);
    }
  }
  return table;
}

const PinnedTable& Table() {
  static const PinnedTable table = ReadPinnedTable();
  return table;
}

TEST(PinnedTable, IsReadWhole) {
  for (const std::string& e : Table().errors) ADD_FAILURE() << e;
  EXPECT_FALSE(Table().rows.empty());
}

void PrintTo(const Pinned& row, std::ostream* os) { *os << row.name; }

// Both values in full when they differ: the hexadecimal form shows which bits moved.
testing::AssertionResult SameBits(const char* actualText, const char* expectedText, double actual,
                                  double expected) {
  if (std::bit_cast<uint64_t>(actual) == std::bit_cast<uint64_t>(expected)) {
    return testing::AssertionSuccess();
  }
  char text[160];
  std::snprintf(text, sizeof text, "%s = %.17g (%a)\n%s = %.17g (%a)", actualText, actual, actual,
                expectedText, expected, expected);
  return testing::AssertionFailure() << text;
}

class PinnedValues : public testing::TestWithParam<std::tuple<Pinned, Kernel>> {};

TEST_P(PinnedValues, LambdaKPassesTermsAndSpan) {
  const auto& [row, kernel] = GetParam();
  if (!KernelSupported(kernel)) GTEST_SKIP() << KernelName(kernel) << " not on this CPU";
  const ScoreDistribution dist = NormalizeScores(row.low, row.high, row.pr.data());
  const LambdaFit fit = CalculateLambda(dist);
  const KFit k = CalculateKFit(dist, fit, kernel).value();

  // Every row runs on the kernel asked for, subnormal and tiny probabilities included: the plan
  // (PlanSeries, stats/series/plan.cpp) sends to the plain series only what no blocked kernel
  // covers, which no row here is.
  if (kernel != Kernel::Best) {
    EXPECT_EQ(k.kernel, kernel) << "the kernel asked for did not run";
  }
  EXPECT_PRED_FORMAT2(SameBits, fit.lambda, row.lambda);
  EXPECT_PRED_FORMAT2(SameBits, k.K, row.K);
  EXPECT_EQ(fit.passes, row.passes);
  EXPECT_EQ(k.terms, row.terms);
  EXPECT_EQ(k.span, row.span);
  if (row.root != 0) {
    EXPECT_NEAR(fit.lambda / row.root, 1.0, kLambdaTolerance);
  }
}

INSTANTIATE_TEST_SUITE_P(Stats, PinnedValues,
                         testing::Combine(testing::ValuesIn(Table().rows),
                                          testing::ValuesIn(KernelsToTest())),
                         [](const auto& info) {
                           return std::get<0>(info.param).name + "_" +
                                  KernelName(std::get<1>(info.param));
                         });

}  // namespace
}  // namespace vardelune
