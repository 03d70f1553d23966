#pragma once
// The significant-features filter ("-SFF"): parsing into qOrPValue/SFF, and the selection visitor.
#include <string>
#include <vector>
#include <boost/variant/static_visitor.hpp>
#include "common/PatternFromStats.hpp"

// The number at the start of the text after the "-SFF" letter, as parseSFF reads it: leading blanks
// skipped, an optional sign, digits with an optional '.', and an exponent (e or E, an optional sign
// and digits). `real` when the number has an exponent or the text a '.' anywhere: a threshold,
// otherwise a count, which then ends before any exponent. `ignored` is what follows the number.
struct SFFNumber {
  bool found = false;  // false when the text does not start with a number
  bool real = false;
  std::string text;
  std::string ignored;
};
SFFNumber scanSFFNumber(const std::string& rest);

// Sets qOrPValue and SFF from the "-SFF" text, or ends the run: a first character other than p or
// q, no number after it, or a number out of range (a count beyond a 32-bit int, a threshold beyond
// a double).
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
