// The significant-features filter: every form of "-SFF" and the selection it makes.
#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include "ChildRun.hpp"
#include "common/SFF.hpp"
#include "common/global.hpp"

namespace {

// Parses in a child and reports the result as text: "q int 100", "p double 0.05" or the fatal block.
std::string parsed(const std::string& text) {
  ChildResult r = runInChild([&] {
    parseSFF(text);
    std::cout << qOrPValue << ' ';
    if (const int* n = boost::get<int>(&SFF)) std::cout << "int " << *n;
    if (const double* t = boost::get<double>(&SFF)) std::cout << "double " << *t;
  });
  return r.exitCode == 0 ? r.out : "exit " + std::to_string(r.exitCode) + r.err;
}

std::vector<PatternFromStats> sampleRecords() {
  const long double nan = std::numeric_limits<long double>::quiet_NaN();
  // In the order of patterns.txt; pattern 4 has no p-value; pattern 3 lies just above the double 0.05
  // and would round onto it if narrowed.
  return {{1, 0.001L, 0.01L, 1, 0, "a"}, {2, 0.05L, 0.2L, 2, 0, "b"}, {3, 0.0500000000000000040L, 0.3L, 3, 0, "c"},
          {4, nan, 0.4L, 4, 0, "d"},     {5, 0.9L, 1.0L, 5, 0, "e"}};
}

std::vector<int> select(char letter, boost::variant<int, double> filter,
                        const std::vector<PatternFromStats>& all = sampleRecords()) {
  qOrPValue = letter;
  std::vector<PatternFromStats> selected;
  GetSignificantPatterns visitor{&all, &selected};
  boost::apply_visitor(visitor, filter);
  std::vector<int> ids;
  for (const PatternFromStats& r : selected) ids.push_back(r.pattern);
  return ids;
}

}  // namespace

TEST(ParseSFF, ReadsTheLetterAndACountOrAThreshold) {
  const std::string fix =
      " Give -SFF p or q followed by a number of patterns (q10) or a p- or q-value threshold (q0.05, q1e-5).\n\n";
  const std::string first = "exit 1\n\n[FATAL ERROR] Error on -SFF parameter. First argument must be p or q." + fix;
  const std::string second =
      "exit 1\n\n[FATAL ERROR] Error on -SFF parameter. Second argument must be an integer or a double." + fix;
  const auto outOfRange = [&fix](const std::string& number) {
    return "exit 1\n\n[FATAL ERROR] Error on -SFF parameter: '" + number + "' is out of range." + fix;
  };
  const std::pair<std::string, std::string> cases[] = {
      {"q100", "q int 100"},       {"p0.05", "p double 0.05"},  {"q0.05", "q double 0.05"},
      {"q100x", "q int 100"},      {"q1.0e-5", "q double 1e-05"},
      {"q5.", "q double 5"},       {"q.5", "q double 0.5"},     {"q-5", "q int -5"},
      {"p-0.5", "p double -0.5"},  {"q0", "q int 0"},           {"q 100", "q int 100"},
      {"q2147483647", "q int 2147483647"},
      // An exponent makes the number a threshold; without digits of its own it is text after a count.
      {"q1e-5", "q double 1e-05"}, {"q1e-300", "q double 1e-300"}, {"p5E-3", "p double 0.005"},
      {"q1e+2", "q double 100"},   {"q1e2x", "q double 100"},   {"q100e", "q int 100"},
      {"q100e-", "q int 100"},     {"q1.5e", "q double 1.5"},   {"q100x.5", "q double 100"},
      {"q", second},               {"q.", second},              {"qabc", second},
      {"qe5", second},             {"q-", second},
      {"q99999999999", outOfRange("99999999999")},            {"q1e999", outOfRange("1e999")},
      {"q1e999.", outOfRange("1e999")},                       {"p-1e999", outOfRange("-1e999")},
      {"Q100", first},             {"x100", first},             {"", first},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed(c.first), c.second) << "-SFF " << c.first;
}

TEST(ScanSFFNumber, NamesTheNumberAndWhatFollowsIt) {
  struct Case {
    std::string rest, text, ignored;
  } cases[] = {
      {"100", "100", ""},       {"100abc", "100", "abc"}, {" 100 ", "100", " "},
      {"1e-5x", "1e-5", "x"},   {"100e", "100", "e"},     {"100x.5", "100", "x.5"},
      {"0.05%", "0.05", "%"},   {"1.5e+", "1.5", "e+"},
  };
  for (const Case& c : cases) {
    const SFFNumber n = scanSFFNumber(c.rest);
    EXPECT_TRUE(n.found) << c.rest;
    EXPECT_EQ(n.text, c.text) << c.rest;
    EXPECT_EQ(n.ignored, c.ignored) << c.rest;
  }
}

TEST(GetSignificantPatterns, SelectsByCountOrThreshold) {
  struct Case {
    char letter;
    boost::variant<int, double> filter;
    std::vector<int> patterns;
  } cases[] = {
      {'q', 100, {1, 2, 3, 4, 5}},  // more than there are: all
      {'q', 2, {1, 2}},
      {'p', 4, {1, 2, 3, 5}},       // a record without the statistic (NaN) comes last
      {'p', 5, {1, 2, 3, 5, 4}},
      {'q', 0, {}},
      {'q', -5, {}},
      {'p', 0.05, {1, 2}},          // the statistic is not narrowed to double before comparing
      {'p', 1.0, {1, 2, 3, 5}},     // a NaN statistic is never at most the threshold
      {'q', 0.3, {1, 2}},           // 0.3 as a double is below 0.3 as a long double
      {'q', 0.30000000000000002, {1, 2, 3}},
      {'p', -0.5, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(select(c.letter, c.filter), c.patterns) << c.letter << c.filter;
}

TEST(GetSignificantPatterns, FollowsTheNamedStatisticWhateverTheFileOrder) {
  // A file sorted by q-value, where the q-values tie (as Benjamini-Hochberg q-values do) and the
  // p-values do not follow the file order.
  const std::vector<PatternFromStats> qOrdered = {
      {10, 0.064L, 0.2L, 1, 0, "a"}, {11, 0.070L, 0.2L, 1, 0, "b"}, {12, 0.058L, 0.2L, 1, 0, "c"},
      {13, 0.001L, 0.3L, 1, 0, "d"}, {14, 0.058L, 0.4L, 1, 0, "e"}};
  struct Case {
    char letter;
    boost::variant<int, double> filter;
    std::vector<int> patterns;
  } cases[] = {
      {'p', 1, {13}},
      {'p', 3, {13, 12, 14}},  // equal p-values keep the file order
      {'p', 0.06, {13, 12, 14}},
      {'q', 2, {10, 11}},      // equal q-values keep the file order
      {'q', 0.2, {10, 11, 12}},
  };
  for (const Case& c : cases) EXPECT_EQ(select(c.letter, c.filter, qOrdered), c.patterns) << c.letter << c.filter;
}
