#pragma once
// The unitig graph files: graph.nodes (one line per unitig of graph.unitigs, "id\tsequence") and
// graph.edges.dbg (one line "from\tto\tkind" per oriented junction between two different unitigs
// that share a (k-1)-mer at their ends). K is the width in bits of the k-mer integer (32, 64, 96
// or 128); the four widths write the same files.
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>
#include <gatb/gatb_core.hpp>

template <size_t K>
class GraphOutput {
 public:
  typedef typename gatb::core::kmer::impl::Kmer<K>::Type Type;
  typedef typename gatb::core::kmer::impl::Kmer<K>::KmerCanonical KmerCanonical;
  typedef typename gatb::core::kmer::impl::Kmer<K>::ModelCanonical ModelCanonical;

  // One unitig end: the unitig, the strand flag of the (k-1)-mer as it reads there (1 when its
  // forward value is the smaller one, else 2, palindromes included), and which end (0 first, 1 last).
  struct kMinus1_MerInfo {
    std::int64_t unitigIndex;
    std::int32_t strand;
    std::int32_t position;
    bool operator<(const kMinus1_MerInfo& o) const {
      if (unitigIndex != o.unitigIndex) return unitigIndex < o.unitigIndex;
      if (position != o.position) return position < o.position;
      return strand < o.strand;
    }
  };

  // Order of (k-1)-mers: by canonical value only, so both strands give the same key.
  struct CompareKmerCanonical {
    bool operator()(const KmerCanonical& a, const KmerCanonical& b) const { return a.value() < b.value(); }
  };

  FILE* nodesFile = nullptr;  // prefix + ".nodes", opened and closed by the caller
  FILE* edgesFile = nullptr;  // prefix + ".edges.dbg", opened and closed by the caller
  const gatb::core::debruijn::impl::Graph* graph;
  std::string prefix;

  // Every unitig end filed under its canonical (k-1)-mer: sorted by key, then by end (the order in
  // which the ends of one key are visited). A sorted array serves as the map: it holds two entries
  // per unitig and no per-key allocation.
  std::vector<std::pair<Type, kMinus1_MerInfo>> kMinus1MerToUnitigEnds;
  // Element i: the canonical first and last k-mers of unitig i.
  std::vector<std::pair<KmerCanonical, KmerCanonical>> unitigEndKmers;
  // Element 2i (2i+1): where the ends filed under unitig i's first (last) (k-1)-mer begin in
  // kMinus1MerToUnitigEnds, so that the second pass finds them without a search.
  std::vector<std::uint32_t> endsOfKey;

  explicit GraphOutput(const gatb::core::debruijn::impl::Graph* graph = nullptr, const std::string& prefix = "graph")
      : graph(graph), prefix(prefix) {}

  // First pass over the unitig file: files every unitig end.
  void load_nodes_extremities(const std::string& linear_seqs_name);

  // Second pass: writes the node line of every unitig and, before it, the edge lines found at its
  // first end, then at its last end. Only reads the tables of the first pass. A write that fails
  // ends the run with "Error writing file <path>"; the caller checks the close.
  void construct_graph(std::string linear_seqs_name);

 private:
  // Whether `to` (any strand) is a successor of `from` (a k-mer text): a one-nucleotide shift.
  bool isSuccessor(const Type& from, const Type& to) const;
  size_t k() const { return graph->getKmerSize(); }
};

extern template class GraphOutput<32>;
extern template class GraphOutput<64>;
extern template class GraphOutput<96>;
extern template class GraphOutput<128>;
