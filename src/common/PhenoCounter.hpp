#pragma once
// Phenotype counts of a set of strains, saved as a Boost text archive (phenotypes, then NA).
#include <string>
#include <vector>
#include <boost/serialization/access.hpp>
#include <boost/serialization/vector.hpp>

struct PhenoCounter {
  std::vector<double> phenotypes;  // one value per counted strain with a numeric phenotype
  int NA = 0;                      // counted strains whose phenotype is not a number

  // Adds the phenotype `count` times (as a value when it is a number, else to NA).
  void add(const std::string& phenotype, int count);

  template <class Archive>
  void serialize(Archive& ar, const unsigned int /*version*/) {
    ar & phenotypes;
    ar & NA;
  }
};
