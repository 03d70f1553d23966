#pragma once
// The significant-features filter ("-SFF"): parsing into qOrPValue/SFF, and the selection visitor.
#include <string>
#include <vector>
#include <boost/variant/static_visitor.hpp>
#include "common/PatternFromStats.hpp"

void parseSFF(const std::string& sffString);

// Selects from the records of patterns.txt by the statistic that qOrPValue names, whatever order the
// file is in: the selected records come in ascending order of that statistic, ties in file order,
// records without one (NaN) last.
struct GetSignificantPatterns {
  const std::vector<PatternFromStats>* allPatterns;
  std::vector<PatternFromStats>* selected;
  using result_type = void;
  void operator()(double& threshold) const;  // statistic <= threshold
  void operator()(int& n) const;             // the n records with the smallest statistic
};
