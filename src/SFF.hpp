#pragma once
// The significant-features filter ("-SFF"): parsing into qOrPValue/SFF, and the selection visitor.
#include <string>
#include <vector>
#include <boost/variant/static_visitor.hpp>
#include "PatternFromStats.hpp"

void parseSFF(const std::string& sffString);

struct GetSignificantPatterns {
  const std::vector<PatternFromStats>* allPatterns;
  std::vector<PatternFromStats>* selected;
  using result_type = void;
  void operator()(double& threshold) const;  // statistic <= threshold
  void operator()(int& n) const;             // the first n records
};
