#pragma once
// Mapping of one strain onto the unitigs: which unitigs its k-mers fall on.
#include <cstdint>
#include <string>
#include <vector>
#include <gatb/gatb_core.hpp>
#include "step1/StrainBanks.hpp"
#include "common/Utils.hpp"
#include "step1/unitigs.hpp"

// The unitig graph held in memory for the mapping: the sequences (graph.nodes), and for each end
// of each unitig the unitigs that follow it (graph.edges.dbg), each with the base that a sequence
// adds on stepping into it. The successors of one end fill one cache line, so that they can be
// fetched ahead while a sequence walks through the unitig.
struct UnitigGraphForMapping {
  // Where a unitig's text lies: its start in `bases` (38 bits) and its length (26 bits, room for the
  // longest unitig the construction makes: two walks of at most 10,000,001 bases around a k-mer).
  static constexpr unsigned kLengthBits = 26;
  static constexpr std::uint64_t kMaxLength = (std::uint64_t(1) << kLengthBits) - 1;
  static constexpr std::uint64_t kMaxStart = (std::uint64_t(1) << (64 - kLengthBits)) - 1;
  static std::uint64_t where(std::uint64_t start, std::uint64_t length) { return start << kLengthBits | length; }
  static std::uint64_t startOf(std::uint64_t where) { return where >> kLengthBits; }
  static std::uint64_t lengthOf(std::uint64_t where) { return where & kMaxLength; }

  // A unitig entered from an end of another: at its first k-mer read forwards (`last` false), or at
  // its last k-mer read backwards; `base` is the last base of that k-mer as read. The k-mer entered
  // is the end's k-mer shifted by `base`, so one end has at most one entry per base: when the edge
  // file reaches one k-mer twice (a neighbour whose first k-mer is the reverse complement of its
  // last, as a hairpin's), the first line is kept.
  struct Entry {
    std::uint64_t where = 0;
    std::uint32_t unitig = 0;
    char base = 0;  // 0: no entry
    bool last = false;
  };
  // The successors of one end (a k-mer has at most four).
  struct alignas(64) Exit {
    Entry entries[4];  // filled from the front
  };

  std::size_t k = 0;
  std::string bases;
  std::vector<std::uint64_t> whereOf;  // per unitig
  std::vector<Exit> exits;             // 2i: leaving unitig i backwards at its first k-mer; 2i+1: forwards at its last

  std::size_t size() const { return whereOf.size(); }
  const char* text(std::size_t i) const { return bases.data() + startOf(whereOf[i]); }
  std::size_t length(std::size_t i) const { return lengthOf(whereOf[i]); }
};

// Reads graph.nodes ("id\tsequence" lines; the id is the line number) and graph.edges.dbg. Ends the
// run through fatalError when a file does not open, a unitig is longer than kMaxLength, or an edge
// line is malformed, names no unitig or leads to a k-mer that holds a letter other than A, C, G, T.
UnitigGraphForMapping loadUnitigGraphForMapping(const std::string& nodesPath, const std::string& edgesPath, std::size_t k);

// Maps one sequence (upper case) onto the unitigs: adds 1 to unitigIdToCount[u] for each run of
// consecutive valid k-mers (made of A, C, G and T only) on unitig u; a k-mer holding another
// character ends nothing and starts nothing. A k-mer is placed through the k-mer index; while a
// run stays inside a unitig its next k-mers follow from the unitig's text (an inner k-mer has a
// single successor), and where it leaves the unitig the next one is among the unitig's successors
// in the edge file, so the index is looked up only where a sequence starts or resumes. A k-mer that
// is not in the graph (possible only when a strain file changed since the graph was built) is
// skipped like an invalid one. Gives the number of valid k-mers of the sequence.
std::uint64_t mapReadToTheGraphCore(const char* read, std::size_t length, const gatb::core::debruijn::impl::Graph& graph,
                           const std::vector<UnitigIdStrandPos>& nodeIdToUnitigId, const UnitigGraphForMapping& unitigs,
                           std::vector<int>& unitigIdToCount);
inline std::uint64_t mapReadToTheGraphCore(const std::string& read, const gatb::core::debruijn::impl::Graph& graph,
                                           const std::vector<UnitigIdStrandPos>& nodeIdToUnitigId,
                                           const UnitigGraphForMapping& unitigs, std::vector<int>& unitigIdToCount) {
  return mapReadToTheGraphCore(read.data(), read.size(), graph, nodeIdToUnitigId, unitigs, unitigIdToCount);
}

// The presence file's text: per unitig, "1 " when its count is above 0, else "0 ".
std::string presenceText(const std::vector<int>& unitigIdToCount);

// The message that ends the run when strains gave no valid k-mer of length k (nbKmers[i] for
// strains[i]): it names each such strain and its file and says what is wrong. Empty when every
// strain gave one.
std::string strainsWithoutKmersMessage(const std::vector<Strain>& strains, const std::vector<std::uint64_t>& nbKmers,
                                       std::size_t k);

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
  const StrainBanks* banks;                // opens strain i's file
  const UnitigGraphForMapping* unitigs;    // the unitigs' sequences and junctions
  std::vector<std::uint64_t>* nbKmersOfStrain;  // element i: valid k-mers of strain i, set by its task alone

  // Progress: every tenth sequence of a strain adds 10 to the shared counter and rewrites the line.
  struct MapAndPhaseIteratorListener : public gatb::core::tools::dp::IteratorListener {
    unsigned long* nbReadsProcessed;
    gatb::core::system::ISynchronizer* progressSynchronizer;
    MapAndPhaseIteratorListener(unsigned long* nbReadsProcessed, gatb::core::system::ISynchronizer* progressSynchronizer)
        : nbReadsProcessed(nbReadsProcessed), progressSynchronizer(progressSynchronizer) {}
    ~MapAndPhaseIteratorListener() override {}
    void inc(u_int64_t) override;
  };

  // Maps strain i, counts its valid k-mers and writes tmpFolder/XU_strain_<i>; a presence file that
  // cannot be created or written ends the run through fatalError. Only the library's Exception
  // leaves it.
  void operator()(int i) const;
};
