// The significant-features filter: "-SFF" is a letter (p or q) followed by a count or a threshold.
#include "common/SFF.hpp"
#include <algorithm>
#include <cmath>
#include <cstring>
#include <locale>
#include <sstream>
#include "common/Utils.hpp"
#include "common/global.hpp"

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

SFFNumber scanSFFNumber(const std::string& rest) {
  SFFNumber number;
  std::size_t i = 0;
  while (i < rest.size() && std::strchr(" \t\n\v\f\r", rest[i]) != nullptr) ++i;
  const std::size_t begin = i;
  if (i < rest.size() && (rest[i] == '+' || rest[i] == '-')) ++i;
  std::size_t digits = 0;
  for (; i < rest.size() && isDigit(rest[i]); ++i) ++digits;
  if (i < rest.size() && rest[i] == '.')
    for (++i; i < rest.size() && isDigit(rest[i]); ++i) ++digits;
  if (digits == 0) return number;
  // An exponent counts only with digits of its own: "100e" is the count 100 followed by "e".
  bool exponent = false;
  if (i < rest.size() && (rest[i] == 'e' || rest[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < rest.size() && (rest[j] == '+' || rest[j] == '-')) ++j;
    if (j < rest.size() && isDigit(rest[j])) {
      while (j < rest.size() && isDigit(rest[j])) ++j;
      i = j;
      exponent = true;
    }
  }
  number.found = true;
  number.real = exponent || rest.find('.') != std::string::npos;
  if (!number.real) {
    // The integer reading stops before a '.' or an exponent, which only the real reading takes.
    i = begin;
    if (rest[i] == '+' || rest[i] == '-') ++i;
    while (i < rest.size() && isDigit(rest[i])) ++i;
  }
  number.text = rest.substr(begin, i - begin);
  number.ignored = rest.substr(i);
  return number;
}

void parseSFF(const std::string& sffString) {
  const std::string fix = " Give " + std::string(STR_SFF) +
                          " p or q followed by a number of patterns (q10) or a p- or q-value threshold (q0.05, q1e-5).";
  const std::string firstArgumentError =
      "Error on " + std::string(STR_SFF) + " parameter. First argument must be p or q." + fix;
  if (sffString.empty()) fatalError(firstArgumentError);
  qOrPValue = sffString[0];
  if (qOrPValue != 'p' && qOrPValue != 'q') fatalError(firstArgumentError);

  // With a '.' or an exponent the number is a threshold, otherwise a count.
  const SFFNumber number = scanSFFNumber(sffString.substr(1));
  if (!number.found)
    fatalError("Error on " + std::string(STR_SFF) + " parameter. Second argument must be an integer or a double." + fix);
  std::istringstream stream(number.text);
  stream.imbue(std::locale::classic());
  bool read;
  if (number.real) {
    double threshold;
    read = static_cast<bool>(stream >> threshold);
    if (read) SFF = threshold;
  } else {
    int count;
    read = static_cast<bool>(stream >> count);
    if (read) SFF = count;
  }
  // The text is a number, so only its size can fail the reading.
  if (!read) fatalError("Error on " + std::string(STR_SFF) + " parameter: '" + number.text + "' is out of range." + fix);
}

namespace {

// The records in ascending order of the statistic that "-SFF" names, whatever order they came in;
// records with equal statistics keep their order, and those without one (NaN) come last.
std::vector<const PatternFromStats*> byStatistic(const std::vector<PatternFromStats>& records) {
  const auto statistic = [](const PatternFromStats* r) { return qOrPValue == 'p' ? r->pValue : r->qValue; };
  std::vector<const PatternFromStats*> order;
  for (const PatternFromStats& r : records) order.push_back(&r);
  std::stable_sort(order.begin(), order.end(), [&](const PatternFromStats* a, const PatternFromStats* b) {
    const long double x = statistic(a), y = statistic(b);
    if (std::isnan(y)) return !std::isnan(x);
    return x < y;
  });
  return order;
}

}  // namespace

void GetSignificantPatterns::operator()(double& threshold) const {
  // The statistics are long double: widen the threshold, never narrow the statistic.
  const long double t = threshold;
  for (const PatternFromStats* record : byStatistic(*allPatterns)) {
    const long double statistic = qOrPValue == 'p' ? record->pValue : record->qValue;
    if (statistic <= t) selected->push_back(*record);
  }
}

void GetSignificantPatterns::operator()(int& n) const {
  if (n <= 0) return;
  const std::vector<const PatternFromStats*> order = byStatistic(*allPatterns);
  const std::size_t m = std::min(static_cast<std::size_t>(n), order.size());
  for (std::size_t i = 0; i < m; ++i) selected->push_back(*order[i]);
}
