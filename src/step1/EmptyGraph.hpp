#pragma once
// What to tell the user when the graph comes out empty. Either no strain holds a k-mer (every
// sequence shorter than k or not made of nucleotides), or the strains do and the library lost them
// on the way (a temporary file or its store that could not be written, as on a full disk); the
// strain files are read again to tell which, only on that failure path.
#include <cstddef>
#include <string>
#include <vector>

struct Strain;
class StrainBanks;

// Whether the sequence holds k letters A, C, G or T (either case) in a row: one k-mer at least.
bool holdsKmer(const char* sequence, std::size_t length, std::size_t k);

// Index of the first strain whose file holds a k-mer, or banks.size() when none does.
std::size_t firstStrainWithKmer(const StrainBanks& banks, std::size_t k);

// The message for a graph without k-mers; `firstWithKmer` as firstStrainWithKmer gives it.
std::string noKmerMessage(const std::vector<Strain>& strains, std::size_t firstWithKmer, int k,
                          const std::string& stepFolder);

// The message for a graph with k-mers but no unitig.
std::string noUnitigMessage(long long kmers, const std::string& stepFolder);
