// The example files of examples/data read once for the tests and benchmarks that build BLOSUM62
// with the Robinson & Robinson frequencies from them: the series' schemes (bench/schemes.h) and the
// island simulation's (tests/gapped/simulate.h).
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace vardelune::example_data {

// The lines of a file that are neither empty nor comments.
inline std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] != '#') lines.push_back(line);
  }
  return lines;
}

struct Matrix {
  std::vector<char> letters;     // the columns, as the header line names them
  std::vector<char> rowLetters;  // each row's letter, as the row names it
  std::vector<int32_t> scores;   // row by row, letters.size() a row
  std::map<char, double> freq;   // the frequency of each letter
};

// blosum62.txt with robinson.txt, from the folder dir.
inline Matrix Blosum62WithRobinson(const std::string& dir) {
  Matrix m;
  for (const std::string& line : Lines(dir + "/robinson.txt")) {
    std::istringstream in(line);
    char a;
    double f;
    if (in >> a >> f) m.freq[a] = f;
  }
  const std::vector<std::string> rows = Lines(dir + "/blosum62.txt");
  {
    std::istringstream in(rows.at(0));
    for (char c; in >> c;) m.letters.push_back(c);
  }
  for (std::size_t r = 1; r < rows.size(); ++r) {
    std::istringstream in(rows[r]);
    char a;
    in >> a;
    m.rowLetters.push_back(a);
    for (std::size_t b = 0; b < m.letters.size(); ++b) {
      int score;
      in >> score;
      m.scores.push_back(score);
    }
  }
  return m;
}

}  // namespace vardelune::example_data
