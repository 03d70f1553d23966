#pragma once
// Unitig construction: the maximal non-branching paths of the de Bruijn graph, numbered in the order
// in which the graph's node iteration reaches their first node, written as the temporary FASTA file
// graph.unitigs, and the k-mer index that tells for every graph k-mer the unitig that holds it.
#include <string>
#include <vector>
#include <gatb/gatb_core.hpp>

// Where one k-mer of the graph stands. The index nodeIdToUnitigId holds one per graph k-mer, at the
// k-mer's minimal-perfect-hash index (shared by a k-mer and its reverse complement).
struct UnitigIdStrandPos {
  int unitigId = 0;    // unitig that holds the k-mer: its record in graph.unitigs, its line in graph.nodes
  char strand = '?';   // 'F': the k-mer's forward-strand text is the unitig's text there; 'R': its reverse complement
  int pos = 0;         // offset of the k-mer, counted in the unitig for 'F', in its reverse complement for 'R'
  int unitigLength = 0;
  int kmerSize = 0;
};

// Walks every unitig of the graph (each node belongs to exactly one), writes them to
// `linear_seqs_name` as FASTA records ">" <id> "__len__" <length> " " with the sequence on one line,
// and fills `nodeIdToUnitigId` (one element per node, already sized) for every node.
// A unitig starts at the first node of the graph's node iteration that no earlier unitig holds; its
// text is the reverse complement of the walk from that seed's reverse complement, the seed, then the
// walk from the seed, each walk extending while the current node has exactly one successor and that
// successor exactly one predecessor, and stopping after a step back onto the seed (either strand).
// `nbCores` execution units share the node-neighbour queries; the walks run on the caller's thread.
// A walk also stops once its length exceeds 10000000 nucleotides.
// Raises the library's Exception when the graph contradicts itself.
void construct_linear_seqs(const gatb::core::debruijn::impl::Graph& graph, const std::string& linear_seqs_name,
                           std::vector<UnitigIdStrandPos>& nodeIdToUnitigId, int nbCores = 1);

// The same with another walk-length limit (lets tests reach the limit on small graphs).
void construct_linear_seqs_limited(const gatb::core::debruijn::impl::Graph& graph, const std::string& linear_seqs_name,
                                   std::vector<UnitigIdStrandPos>& nodeIdToUnitigId, std::size_t maxPathLength,
                                   int nbCores);

// 'F' when the node, turned to the graph's forward strand, reads as `kmer`; 'R' when it reads as the
// reverse complement of `kmer` (the forward test comes first, so a palindrome gives 'F'). Any other
// text means the graph and the unitig disagree: the run ends through fatalError.
char getUnitigStrandTheForwardNodeMapsTo(const gatb::core::debruijn::impl::Graph& graph,
                                         const gatb::core::debruijn::impl::Node& node, const std::string& kmer);
