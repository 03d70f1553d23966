/*
 * Builds the texts that explain a graph without k-mers or without unitigs. firstStrainWithKmer
 * scans the strain files with holdsKmer, and noKmerMessage uses such an index to blame either the
 * sequences or the graph library's files on disk. noUnitigMessage covers the later case, where
 * k-mers exist but no unitig came out.
 */
#include "EmptyGraph.hpp"
#include <gatb/gatb_core.hpp>
#include "StrainBanks.hpp"
#include "Utils.hpp"

namespace {

bool isNucleotide(char c) {
  switch (c) {
    case 'A': case 'C': case 'G': case 'T': case 'a': case 'c': case 'g': case 't': return true;
    default: return false;
  }
}

// "strain a (file x)", "strain a (file x) and strain b (file y)", ... at most ten by name.
std::string strainList(const std::vector<Strain>& strains) {
  const std::size_t named = strains.size() > 10 ? 10 : strains.size();
  std::string list;
  for (std::size_t i = 0; i < named; i++) {
    // " and " joins the last name only when no strain is left out. Three strains read "a, b and
    // c"; twelve give ten names joined by commas, then "and 2 other strains".
    if (i > 0) list += (i + 1 == named && named == strains.size()) ? " and " : ", ";
    list += "strain " + strains[i].id + " (file " + strains[i].path + ")";
  }
  if (named < strains.size()) list += " and " + std::to_string(strains.size() - named) + " other strains";
  return list;
}

}  // namespace

// Any other letter sets the run back to 0. With k = 3, "ACNGT" counts 1, 2, 0, 1, 2 and gives
// false.
bool holdsKmer(const char* sequence, std::size_t length, std::size_t k) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < length; i++) {
    run = isNucleotide(sequence[i]) ? run + 1 : 0;
    if (run >= k) return true;
  }
  return false;
}

// Stops at the first sequence that qualifies; banks.size() stands for "no strain has one". LOCAL
// releases the bank and its iterator on the early return too.
std::size_t firstStrainWithKmer(const StrainBanks& banks, std::size_t k) {
  for (std::size_t i = 0; i < banks.size(); i++) {
    gatb::core::bank::IBank* bank = banks.open(i);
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
  const std::string K = std::to_string(k);
  // An index below the number of strains means the input does hold k-mers, so the cause must lie
  // in storing them. The index has to count strains in the same order as this vector.
  if (firstWithKmer < strains.size())
    return "The graph of the strains holds no k-mer although strain " + strains[firstWithKmer].id + " (file " +
           strains[firstWithKmer].path + ") gives some: the graph library could not write its temporary files in " +
           stepFolder + "/tmp or its store " + stepFolder +
           "/graph.h5 (is the disk full?). Free space in the output folder and run again.";
  return "No strain gives a k-mer of length " + K + " (" + K + " letters A, C, G or T in a row): every sequence of " +
         strainList(strains) + " is shorter or holds other letters (a protein file?). Give nucleotide sequences of at least " +
         K + " bases, or a smaller value of -k.";
}

std::string noUnitigMessage(long long kmers, const std::string& stepFolder) {
  return "The graph holds " + std::to_string(kmers) +
         " k-mers but gave no unitig: the graph library could not write or read back its store " + stepFolder +
         "/graph.h5 (is the disk full?). Free space in the output folder and run again.";
}
