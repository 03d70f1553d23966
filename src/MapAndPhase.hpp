#pragma once
// Mapping of one strain onto the unitigs: which unitigs its k-mers fall on.
#include <cstdint>
#include <string>
#include <vector>
#include <gatb/gatb_core.hpp>
#include "StrainBanks.hpp"
#include "unitigs.hpp"

// The unitigs' sequences (graph.nodes) held in memory, unitig i at offsets start[i] .. start[i+1].
struct UnitigTexts {
  std::string bases;
  std::vector<std::uint64_t> start{0};
  std::size_t size() const { return start.size() - 1; }
  const char* text(std::size_t i) const { return bases.data() + start[i]; }
  std::size_t length(std::size_t i) const { return start[i + 1] - start[i]; }
};

// Reads graph.nodes ("id\tsequence" lines; the id is the line number). Ends the run through
// fatalError when the file does not open.
UnitigTexts loadUnitigTexts(const std::string& nodesPath);

// Maps one sequence (upper case) onto the unitigs: adds 1 to unitigIdToCount[u] for each run of
// consecutive valid k-mers (made of A, C, G and T only) on unitig u; a k-mer holding another
// character ends nothing and starts nothing. Each k-mer is found through the k-mer index; the next
// k-mers of a run that stays inside a unitig follow from the unitig's text, so the index is only
// looked up where a run enters a unitig. A k-mer that is not in the graph (possible only when a
// strain file changed since the graph was built) is skipped like an invalid one.
void mapReadToTheGraphCore(const char* read, std::size_t length, const gatb::core::debruijn::impl::Graph& graph,
                           const std::vector<UnitigIdStrandPos>& nodeIdToUnitigId, const UnitigTexts& unitigs,
                           std::vector<int>& unitigIdToCount);
inline void mapReadToTheGraphCore(const std::string& read, const gatb::core::debruijn::impl::Graph& graph,
                                  const std::vector<UnitigIdStrandPos>& nodeIdToUnitigId, const UnitigTexts& unitigs,
                                  std::vector<int>& unitigIdToCount) {
  mapReadToTheGraphCore(read.data(), read.size(), graph, nodeIdToUnitigId, unitigs, unitigIdToCount);
}

// The presence file's text: per unitig, "1 " when its count is above 0, else "0 ".
std::string presenceText(const std::vector<int>& unitigIdToCount);

// Maps one strain per call (the dispatcher copies it once per execution unit; everything it
// points to is shared, read-only but for the progress counter, which is guarded by the lock).
struct MapAndPhase {
  const std::vector<std::string>* allReadFilesNames;
  gatb::core::debruijn::impl::Graph* graph;
  const std::string* outputFolder;
  const std::string* tmpFolder;
  unsigned long* nbReadsProcessed;
  gatb::core::system::ISynchronizer* progressSynchronizer;
  const std::vector<UnitigIdStrandPos>* nodeIdToUnitigId;
  int nbContigs;
  const StrainBanks* banks;       // opens strain i's file
  const UnitigTexts* unitigs;     // the unitigs' sequences

  // Progress: every tenth sequence of a strain adds 10 to the shared counter and rewrites the line.
  struct MapAndPhaseIteratorListener : public gatb::core::tools::dp::IteratorListener {
    unsigned long* nbReadsProcessed;
    gatb::core::system::ISynchronizer* progressSynchronizer;
    MapAndPhaseIteratorListener(unsigned long* nbReadsProcessed, gatb::core::system::ISynchronizer* progressSynchronizer)
        : nbReadsProcessed(nbReadsProcessed), progressSynchronizer(progressSynchronizer) {}
    ~MapAndPhaseIteratorListener() override {}
    void inc(u_int64_t) override;
  };

  // Maps strain i and writes tmpFolder/XU_strain_<i>. Only the library's Exception leaves it.
  void operator()(int i) const;
};
