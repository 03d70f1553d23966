// The significant-features filter: "-SFF" is a letter (p or q) followed by a count or a threshold.
#include "common/SFF.hpp"
#include <algorithm>
#include <cmath>
#include <sstream>
#include "common/Utils.hpp"
#include "common/global.hpp"

void parseSFF(const std::string& sffString) {
  const std::string firstArgumentError = "Error on " + std::string(STR_SFF) + " parameter. First argument must be p or q.";
  if (sffString.empty()) fatalError(firstArgumentError);
  qOrPValue = sffString[0];
  if (qOrPValue != 'p' && qOrPValue != 'q') fatalError(firstArgumentError);

  // The number's form is decided by the text: with a '.', a threshold, otherwise a count.
  const std::string rest = sffString.substr(1);
  std::istringstream number(rest);
  bool read;
  if (rest.find('.') != std::string::npos) {
    double threshold;
    read = static_cast<bool>(number >> threshold);
    if (read) SFF = threshold;
  } else {
    int count;
    read = static_cast<bool>(number >> count);
    if (read) SFF = count;
  }
  if (!read)
    fatalError("Error on " + std::string(STR_SFF) + " parameter. Second argument must be an integer or a double.");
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
