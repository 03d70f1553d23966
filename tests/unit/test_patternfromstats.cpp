// Pattern statistics: reading the R script's results and patterns.txt, normalised weights, writing.
#include <gtest/gtest.h>
#include <cmath>
#include "ChildRun.hpp"
#include "common/PatternFromStats.hpp"

namespace {

// Each call overwrites the same file. Use it only for content that reads without error: a faulty
// line ends the process, and here that would be the test program itself.
std::vector<PatternFromStats> readText(const ScratchDir& dir, const std::string& content, bool skipHeader) {
  writeText(dir / "stats", content);
  return PatternFromStats::readFile(dir / "stats", skipHeader);
}

// Keeps the order of the records, so a comparison also shows that reading does not sort them: the
// first case below expects 3 before 0.
std::vector<int> ids(const std::vector<PatternFromStats>& records) {
  std::vector<int> result;
  for (const PatternFromStats& r : records) result.push_back(r.pattern);
  return result;
}

}  // namespace

TEST(PatternFromStats, ScriptResultHoldsRecordsAndUntestedPatterns) {
  ScratchDir dir;
  // Untested patterns give no record at all, so callers cannot expect one record per line. A Wald
  // statistic of NA alone is different: that pattern counts as tested and is kept.
  struct Case {
    const char* what;
    std::string content;
    bool skipHeader;
    std::vector<int> patterns;
  } cases[] = {
      {"blanks or tabs separate fields", "3 0.1 0.2 2 1.5\n0\t0.3\t0.4\t4\tNA\n", false, {3, 0}},
      {"untested patterns are skipped, wherever they are", "1 0.1 0.2 3 w\n2 NA NA NA NA\n3 0.1 0.2 3 w\n", false,
       {1, 3}},
      {"a trailing empty line", "1 0.1 0.2 3 w\n\n", false, {1}},
      {"patterns.txt read with its header", "pattern p-value q-value weight wald_statistic\n5 1 1 1 x\n", true, {5}},
      {"empty", "", false, {}},
      {"only the header", "pattern p-value q-value weight wald_statistic\n", true, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ids(readText(dir, c.content, c.skipHeader)), c.patterns) << c.what;

  std::vector<PatternFromStats> r = readText(dir, "7 1.5e-07 0.25 -3 NA\n", false);
  ASSERT_EQ(r.size(), 1u);
  // The L suffix matters: 1.5e-07 read as a double and then widened would not equal the long
  // double literal.
  EXPECT_EQ(r[0].pValue, 1.5e-07L);
  EXPECT_EQ(r[0].qValue, 0.25L);
  EXPECT_EQ(r[0].weight, -3.0L);
  // The Wald statistic stays text, so NA and words such as "w" pass through unchanged.
  EXPECT_EQ(r[0].waldStatistic, "NA");

  // A line of another form would let the next line's fields, or none, stand for a pattern's statistics.
  const std::string path = dir / "stats";
  const std::string fix =
      " Each line must hold a pattern id, its p-value, q-value, weight and Wald statistic, or a pattern id and "
      "four NA for an untested pattern; check the R front end given with -Rscript-path and the script's output "
      "above, then run TOVRIN again with -skip1.\n\n";
  // NA is accepted only in all four statistics at once. A single NA among numbers, a fifth NA or
  // an NA as the pattern id is an error, and the message quotes the line as it stands.
  const struct {
    const char* what;
    std::string content, line;
  } errors[] = {
      {"a missing field", "1 0.1 0.2 3 w\n2 0.3 0.4 4\n3 NA NA NA NA\n", "line 2 is not a record: \"2 0.3 0.4 4\""},
      {"a field too many", "1 0.1 0.2 3 w x\n", "line 1 is not a record: \"1 0.1 0.2 3 w x\""},
      {"an NA q-value only", "1 0.1 0.2 3 w\n2 0.1 NA 3 w\n", "line 2 is not a record: \"2 0.1 NA 3 w\""},
      {"an NA pattern id", "NA 0.1 0.2 3 w\n", "line 1 is not a record: \"NA 0.1 0.2 3 w\""},
      {"five NA", "4 NA NA NA NA NA\n", "line 1 is not a record: \"4 NA NA NA NA NA\""},
      {"text that is no result", "hello world\n", "line 1 is not a record: \"hello world\""},
      {"patterns.txt's header", "pattern p-value q-value weight wald_statistic\n5 1 1 1 x\n",
       "line 1 is not a record: \"pattern p-value q-value weight wald_statistic\""},
  };
  // A reading error ends the process, so each case runs in a child, and the file is written before
  // the child starts.
  for (const auto& c : errors) {
    writeText(path, c.content);
    ChildResult run = runInChild([&] { PatternFromStats::readFile(path, false); });
    EXPECT_EQ(run.exitCode, 1) << c.what;
    EXPECT_EQ(run.err, "\n\n[FATAL ERROR] Error reading " + path + ": " + c.line + "." + fix) << c.what;
  }
}

TEST(PatternFromStats, PatternsTxtMustHoldOnlyWholeRecords) {
  ScratchDir dir;
  // Must be the first line of the file when the header is to be skipped. It is compared, not just
  // passed over, as the "no header" case shows.
  const std::string header = "pattern p-value q-value weight wald_statistic\n";
  // What writeFile writes reads back, whatever the value; empty lines are skipped.
  std::vector<PatternFromStats> r =
      readText(dir, header + "3 1.5e-07 nan -inf NA\n\n-4 0x1p-3 1 2.5 w\n", true);
  // Two records from three lines after the header: the empty line between them is no error and
  // gives no record.
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].pValue, 1.5e-07L);
  // NaN is not equal to itself, so an equality check could not pass here.
  EXPECT_TRUE(std::isnan(r[0].qValue));
  EXPECT_EQ(r[1].pattern, -4);
  // 0x1p-3 is a hexadecimal float, 1 * 2^-3 = 0.125, which has no rounding error.
  EXPECT_EQ(r[1].pValue, 0.125L);

  const std::string path = dir / "stats";
  // The advice differs from that for the script's result, because patterns.txt is written by Step
  // 2 and can be made anew by running that step.
  const std::string fix =
      " Each line after the header must hold a pattern id, its p-value, q-value, weight and Wald statistic, and "
      "end with a line end; run TOVRIN again without -skip2 so that Step 2 writes the file anew.\n\n";
  struct Case {
    const char* what;
    std::string content, error;
  } cases[] = {
      {"cut in the middle of a line", header + "1 0.1 0.2 3 w\n2 0.0012 0.3",
       "its last line (line 3) has no line end, the file is cut."},
      {"cut after the last field", header + "1 0.1 0.2 3 w\n2 0.0012 0.3 4 1.2",
       "its last line (line 3) has no line end, the file is cut."},
      {"a missing field", header + "1 0.1 0.2 3\n", "line 2 is not a record: \"1 0.1 0.2 3\"."},
      {"a field too many", header + "1 0.1 0.2 3 w x\n", "line 2 is not a record: \"1 0.1 0.2 3 w x\"."},
      {"NA as a q-value", header + "1 0.1 0.2 3 w\n2 0.1 NA 3 w\n", "line 3 is not a record: \"2 0.1 NA 3 w\"."},
      {"a number with trailing text", header + "1 0.1x 0.2 3 w\n", "line 2 is not a record: \"1 0.1x 0.2 3 w\"."},
      {"a pattern id that is not an integer", header + "1.5 0.1 0.2 3 w\n",
       "line 2 is not a record: \"1.5 0.1 0.2 3 w\"."},
      {"a line of blanks", header + "1 0.1 0.2 3 w\n  \n", "line 3 is not a record: \"  \"."},
      {"empty", "", "it is empty, the file is cut."},
      {"cut in the header", "pattern p-value q-v", "its last line (line 1) has no line end, the file is cut."},
      {"no header", "1 0.1 0.2 3 w\n",
       "line 1 is not the header \"pattern p-value q-value weight wald_statistic\": \"1 0.1 0.2 3 w\"."},
  };
  for (const Case& c : cases) {
    writeText(path, c.content);
    ChildResult run = runInChild([&] { PatternFromStats::readFile(path, true); });
    EXPECT_EQ(run.exitCode, 1) << c.what;
    EXPECT_EQ(run.err, "\n\n[FATAL ERROR] Error reading " + path + ": " + c.error + fix) << c.what;
  }
}

TEST(PatternFromStats, NormalisesWeightsOverTheFile) {
  ScratchDir dir;
  // Weights are mapped from the smallest and largest of the file onto 0 to 1. With 6 2 4 the range
  // is 4, so 4 becomes (4 - 2) / 4 = 0.5.
  struct Case {
    std::string weights;
    std::vector<long double> normalised;
  } cases[] = {
      {"6 2 4", {1.0L, 0.0L, 0.5L}},
      {"-1 1 0", {0.0L, 1.0L, 0.5L}},
      // No range to map onto: every record in the middle of the scale, never NaN.
      {"3 3 3", {0.5L, 0.5L, 0.5L}},
      {"7", {0.5L}},
  };
  for (const Case& c : cases) {
    std::istringstream weights(c.weights);
    std::string content, w;
    // Builds one record per weight and numbers the patterns from 0; the other fields stay the same
    // as they have no part in the result.
    for (int i = 0; weights >> w; ++i) content += std::to_string(i) + " 0.1 0.1 " + w + " x\n";
    std::vector<PatternFromStats> r = readText(dir, content, false);
    ASSERT_EQ(r.size(), c.normalised.size()) << c.weights;
    // Exact equality is fine here, as 0, 0.5 and 1 have exact binary forms.
    for (std::size_t i = 0; i < r.size(); ++i) EXPECT_EQ(r[i].normalizedWeight, c.normalised[i]) << c.weights;
  }
}

TEST(PatternFromStats, WritesPatternsTxtWith19SignificantDigits) {
  ScratchDir dir;
  // The weight has 21 digits, two more than are written, so it comes out as
  // 1.234567890123456789e+20.
  std::vector<PatternFromStats> records = readText(dir, "2 0.05 1.5e-07 123456789012345678901 NA\n0 1 0 -0.5 3.25\n", false);
  // The 0 after the weight fills normalizedWeight, which is not written to the file. 1e19 has 20
  // digits before the point, one more than the precision, so it switches to exponent form.
  records.push_back(PatternFromStats{9, 1.0L / 3.0L, 0.0001L, 1e19L, 0, "x"});
  PatternFromStats::writeFile(dir / "patterns.txt", records);
  // `::readText` is the global helper that returns a file's content, not the three-argument one
  // above.
  EXPECT_EQ(::readText(dir / "patterns.txt"),
            "pattern p-value q-value weight wald_statistic\n"
            "2 0.05 1.5e-07 1.234567890123456789e+20 NA\n"
            "0 1 0 -0.5 3.25\n"
            "9 0.3333333333333333333 0.0001 1e+19 x\n");

  // Values that came from text with at most 19 digits read back unchanged.
  std::vector<PatternFromStats> back = PatternFromStats::readFile(dir / "patterns.txt", true);
  ASSERT_EQ(back.size(), 3u);
  // Only values of at most 19 digits are compared; the 21-digit weight and 1/3 were rounded on
  // writing.
  EXPECT_EQ(back[0].pValue, records[0].pValue);
  EXPECT_EQ(back[0].qValue, records[0].qValue);
}

TEST(PatternFromStats, AFileThatDoesNotOpenEndsTheRun) {
  ChildResult r = runInChild([] { PatternFromStats::readFile("/nonexistent/patterns.txt", true); });
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "\n\n[FATAL ERROR] Error opening file /nonexistent/patterns.txt: No such file or directory\n\n");
  // With no records there is still a header to write, so the file is opened and the failure is
  // told.
  r = runInChild([] { PatternFromStats::writeFile("/nonexistent/patterns.txt", {}); });
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "\n\n[FATAL ERROR] Error opening file /nonexistent/patterns.txt: No such file or directory\n\n");
}

TEST(PatternFromStats, AWriteThatFailsEndsTheRun) {
  // /dev/full opens without error and refuses only the write. One short record can wait in the
  // stream's buffer, so the failure may not show before the buffer is flushed or the file closed.
  ChildResult r = runInChild([] { PatternFromStats::writeFile("/dev/full", {{1, 0.5L, 0.5L, 1, 0, "x"}}); });
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "\n\n[FATAL ERROR] Error writing file /dev/full\n\n");
}
