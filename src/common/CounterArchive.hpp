#pragma once
// Saving the per-unitig phenotype counters (unitigs2PhenoCounter) as one Boost text archive of
// the vector, as fast as the archive library allows: each distinct number is formatted once, and
// a large vector is saved by several execution units in blocks whose texts are joined.
#include <ostream>
#include <vector>
#include "common/PhenoCounter.hpp"

// Writes the archive (header, the vector, a final line feed) to `out`; the text is the one a single
// text_oarchive saving `counters` writes. An archive error ends the run through fatalError with its text.
void saveCounters(std::ostream& out, const std::vector<PhenoCounter>& counters, int nbCores);
