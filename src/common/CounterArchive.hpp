#pragma once
// The phenotype counter archives of Step 1. Saving the per-unitig counters (unitigs2PhenoCounter)
// as one Boost text archive of the vector, as fast as the archive library allows: each distinct
// number is formatted once, and a large vector is saved by several execution units in blocks whose
// texts are joined. Reading both archives back, with a message naming the file when it is damaged.
#include <istream>
#include <ostream>
#include <string>
#include <vector>
#include "common/PhenoCounter.hpp"

// Writes the archive (header, the vector, a final line feed) to `out`; the text is the one a single
// text_oarchive saving `counters` writes. An archive error ends the run through fatalError with its text.
void saveCounters(std::ostream& out, const std::vector<PhenoCounter>& counters, int nbCores);

// Reads the archive of a vector of counters (unitigs2PhenoCounter) or of one counter (phenoCounter)
// from `in`; `path` names the file in messages. Throws InputFileError (Step1Files.hpp) with
// "Error reading <path>: ..." when the text is not one whole archive ended by its line end: a cut
// file, a token that is not a number, a wrong signature, a newer archive version, text after it.
std::vector<PhenoCounter> readCounters(std::istream& in, const std::string& path);
PhenoCounter readCounter(std::istream& in, const std::string& path);
