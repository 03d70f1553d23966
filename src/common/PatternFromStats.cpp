// The two text forms of the pattern statistics: the R script's result file and patterns.txt.
#include "common/PatternFromStats.hpp"
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <sstream>
#include "common/Utils.hpp"

namespace {

const char* const kPatternsHeader = "pattern p-value q-value weight wald_statistic";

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

namespace {

bool readWholeLongDouble(const std::string& text, long double& value) {
  static const locale_t classic = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
  char* end = nullptr;
  value = strtold_l(text.c_str(), &end, classic);
  return end == text.c_str() + text.size();
}

// One line of patterns.txt as writeFile writes it: five fields separated by blanks. Every form
// that writeFile gives a long double (nan and inf included) reads back.
bool parsePatternsLine(const std::string& line, PatternFromStats& record) {
  std::istringstream fields(line);
  std::string pattern, p, q, weight, wald, extra;
  if (!(fields >> pattern >> p >> q >> weight >> wald) || (fields >> extra)) return false;
  long long id;
  if (!readWholeInteger(pattern, id) || id < INT_MIN || id > INT_MAX) return false;
  record.pattern = static_cast<int>(id);
  record.waldStatistic = wald;
  return readWholeLongDouble(p, record.pValue) && readWholeLongDouble(q, record.qValue) &&
         readWholeLongDouble(weight, record.weight);
}

// The R script's result file: one record a line, or a pattern id and four NA for a pattern that
// passed the -maf filter but could not be tested (skipped). Any other line means that the script
// that wrote it is broken, and the statistics read around it could belong to other patterns.
std::vector<PatternFromStats> readScriptResult(std::istream& file, const std::string& filePath) {
  const std::string fix =
      " Each line must hold a pattern id, its p-value, q-value, weight and Wald statistic, or a pattern id and "
      "four NA for an untested pattern; check the R front end given with -Rscript-path and the script's output "
      "above, then run TOVRIN again with -skip1.";
  std::vector<PatternFromStats> records;
  std::string line;
  for (long lineNumber = 1; std::getline(file, line); ++lineNumber) {
    if (line.empty()) continue;
    PatternFromStats record{};
    if (parsePatternsLine(line, record)) {
      records.push_back(record);
      continue;
    }
    std::istringstream fields(line);
    std::string pattern, field;
    long long id;
    int nbNA = 0;
    bool untested = (fields >> pattern) && readWholeInteger(pattern, id);
    while (untested && fields >> field) untested = field == "NA" && ++nbNA <= 4;
    if (!untested || nbNA != 4)
      fatalError("Error reading " + filePath + ": line " + std::to_string(lineNumber) + " is not a record: \"" +
                 line + "\"." + fix);
  }
  return records;
}

// patterns.txt, written whole by Step 2: a line that is not a record, or a last line without its
// line end, means that the file was cut or damaged, and selecting from the rest would give a
// wrong report. Empty lines are skipped.
std::vector<PatternFromStats> readPatternsTxt(std::istream& file, const std::string& filePath) {
  const std::string fix =
      " Each line after the header must hold a pattern id, its p-value, q-value, weight and Wald statistic, "
      "and end with a line end; run TOVRIN again without -skip2 so that Step 2 writes the file anew.";
  std::vector<PatternFromStats> records;
  std::string line;
  // The header, which writeFile always writes: without it the file was cut or is another one.
  if (!std::getline(file, line)) fatalError("Error reading " + filePath + ": it is empty, the file is cut." + fix);
  if (file.eof())
    fatalError("Error reading " + filePath + ": its last line (line 1) has no line end, the file is cut." + fix);
  if (line != kPatternsHeader)
    fatalError("Error reading " + filePath + ": line 1 is not the header \"" + std::string(kPatternsHeader) +
               "\": \"" + line + "\"." + fix);
  for (long lineNumber = 2; std::getline(file, line); ++lineNumber) {
    if (file.eof())
      fatalError("Error reading " + filePath + ": its last line (line " + std::to_string(lineNumber) +
                 ") has no line end, the file is cut." + fix);
    if (line.empty()) continue;
    PatternFromStats record{};
    if (!parsePatternsLine(line, record))
      fatalError("Error reading " + filePath + ": line " + std::to_string(lineNumber) + " is not a record: \"" +
                 line + "\"." + fix);
    records.push_back(record);
  }
  return records;
}

}  // namespace

std::vector<PatternFromStats> PatternFromStats::readFile(const std::string& filePath, bool skipHeader) {
  std::ifstream file;
  openFileForReading(filePath, file);
  std::vector<PatternFromStats> records = skipHeader ? readPatternsTxt(file, filePath) : readScriptResult(file, filePath);
  file.close();
  normaliseWeights(records);
  return records;
}

void PatternFromStats::writeFile(const std::string& filePath, const std::vector<PatternFromStats>& records) {
  std::ofstream file;
  openFileForWriting(filePath, file);
  file << kPatternsHeader << '\n';
  for (const PatternFromStats& r : records)
    file << r.pattern << ' ' << formatLongDouble(r.pValue) << ' ' << formatLongDouble(r.qValue) << ' '
         << formatLongDouble(r.weight) << ' ' << r.waldStatistic << '\n';
  closeFileForWriting(filePath, file);
}
