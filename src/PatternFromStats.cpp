// The two text forms of the pattern statistics: the R script's result file and patterns.txt.
#include "PatternFromStats.hpp"
#include <algorithm>
#include <cstdio>
#include <limits>
#include "Utils.hpp"

namespace {

// %.19Lg: 19 significant digits, exponent form below 1e-4 or from 1e19, trailing zeros dropped.
std::string formatLongDouble(long double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.19Lg", value);
  return buffer;
}

// Maps every weight onto [0, 1] over the whole file. When all weights are equal (a single record
// included) there is no range to map onto; every record then gets 0.5, the middle of the scale, so
// the report colours them all alike instead of carrying a NaN.
void normaliseWeights(std::vector<PatternFromStats>& records) {
  if (records.empty()) return;
  long double smallest = records.front().weight;
  for (const PatternFromStats& r : records) smallest = std::min(smallest, r.weight);
  long double range = 0;
  for (const PatternFromStats& r : records) range = std::max(range, r.weight - smallest);
  for (PatternFromStats& r : records) r.normalizedWeight = range > 0 ? (r.weight - smallest) / range : 0.5L;
}

}  // namespace

std::vector<PatternFromStats> PatternFromStats::readFile(const std::string& filePath, bool skipHeader) {
  std::ifstream file;
  openFileForReading(filePath, file);
  if (skipHeader) {
    std::string header;
    std::getline(file, header);
  }
  std::vector<PatternFromStats> records;
  PatternFromStats record{};
  while (file >> record.pattern >> record.pValue >> record.qValue >> record.weight >> record.waldStatistic)
    records.push_back(record);
  file.close();
  normaliseWeights(records);
  return records;
}

void PatternFromStats::writeFile(const std::string& filePath, const std::vector<PatternFromStats>& records) {
  std::ofstream file;
  openFileForWriting(filePath, file);
  file << "pattern p-value q-value weight wald_statistic\n";
  for (const PatternFromStats& r : records)
    file << r.pattern << ' ' << formatLongDouble(r.pValue) << ' ' << formatLongDouble(r.qValue) << ' '
         << formatLongDouble(r.weight) << ' ' << r.waldStatistic << '\n';
  file.close();
  // A full disk would otherwise leave a cut file behind a run that reports success.
  if (file.fail()) fatalError("Error writing file " + filePath);
}
