/*
 * Tells apart the two ways a graph can end up without k-mers and words the message for each. The
 * strains are read in order, one sequence at a time, until one holds a k-mer; the index found, or
 * the strain count when there is none, then selects the message. A graph that has k-mers but no
 * unitig gets its own text, without reading the strains.
 */
#include "step1/EmptyGraph.hpp"
#include <gatb/gatb_core.hpp>
#include "step1/MapAndPhase.hpp"
#include "step1/StrainBanks.hpp"
#include "step1/StrainFileWatch.hpp"
#include "common/Utils.hpp"

namespace {

bool isNucleotide(char c) {
  switch (c) {
    case 'A': case 'C': case 'G': case 'T': case 'a': case 'c': case 'g': case 't': return true;
    default: return false;
  }
}

}  // namespace

bool holdsKmer(const char* sequence, std::size_t length, std::size_t k) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < length; i++) {
    // Any other letter, N included, restarts the count: with k = 4, ACGNACGT runs 1, 2, 3, 0, 1,
    // 2, 3, 4 and succeeds on its last letter.
    run = isNucleotide(sequence[i]) ? run + 1 : 0;
    if (run >= k) return true;
  }
  return false;
}

std::size_t firstStrainWithKmer(const StrainBanks& banks, std::size_t k) {
  for (std::size_t i = 0; i < banks.size(); i++) {
    gatb::core::bank::IBank* bank = openWatchedStrain(banks, i);
    // LOCAL holds a reference until the scope ends, so the early return below also releases the
    // bank and its iterator.
    LOCAL(bank);
    gatb::core::tools::dp::Iterator<gatb::core::bank::Sequence>* it = bank->iterator();
    LOCAL(it);
    for (it->first(); !it->isDone(); it->next())
      if (holdsKmer(it->item().getDataBuffer(), it->item().getDataSize(), k)) return i;
  }
  return banks.size();
}

std::string noKmerMessage(const std::vector<Strain>& strains, std::size_t firstWithKmer, int k,
                          const std::string& stepFolder) {
  // The index comes from the banks, so `strains` must have the same order and size.
  if (firstWithKmer < strains.size())
    return "The graph of the strains holds no k-mer although strain " + strains[firstWithKmer].id + " (file " +
           strains[firstWithKmer].path + ") gives some: the graph library could not write its temporary files in " +
           stepFolder + "/tmp or its store " + stepFolder +
           "/graph.h5 (is the disk full?). Free space in the output folder and run again.";
  // The mapping's refusal of strains without a k-mer, which here is every strain.
  return strainsWithoutKmersMessage(strains, std::vector<std::uint64_t>(strains.size(), 0), static_cast<std::size_t>(k));
}

std::string noUnitigMessage(long long kmers, const std::string& stepFolder) {
  return "The graph holds " + std::to_string(kmers) +
         " k-mers but gave no unitig: the graph library could not write or read back its store " + stepFolder +
         "/graph.h5 (is the disk full?). Free space in the output folder and run again.";
}
