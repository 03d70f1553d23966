#pragma once
// Association statistics of one pattern and its two text forms (the R script's result file and patterns.txt).
#include <string>
#include <vector>

struct PatternFromStats {
  int pattern;
  long double pValue;
  long double qValue;
  long double weight;
  long double normalizedWeight;  // computed by readFile over the whole file, never written
  std::string waldStatistic;     // kept as read

  // skipHeader false: the R script's result file, whose every line is a record or a pattern id and
  // four NA (an untested pattern, skipped). skipHeader true: patterns.txt, whose every line after
  // the header must be a record ending with a line end. Any other line ends the run with
  // "Error reading <path>: ...". Sets normalizedWeight over the records read.
  static std::vector<PatternFromStats> readFile(const std::string& filePath, bool skipHeader);
  static void writeFile(const std::string& filePath, const std::vector<PatternFromStats>& records);
};
