#pragma once
// The graph's k-mers held in plain arrays for fast walking: every node's canonical value in the
// order of the graph's node iteration (its rank), an open-addressing table from value to rank, and
// each node's successors on both strands as two 4-bit masks. The masks are computed from the k-mer
// set itself: in a graph built with minimum abundance 0 a successor exists exactly when its k-mer
// is a node, which is what the library's own neighbour queries answer, at a fraction of their cost.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>
#include <gatb/gatb_core.hpp>
#include "ParallelFor.hpp"

template <size_t span>
class NodeSet {
 public:
  typedef typename gatb::core::kmer::impl::Kmer<span>::Type Type;
  static constexpr std::uint32_t NONE = 0xFFFFFFFFu;

  // Reads the nodes of `graph` (one pass of its node iteration) and builds the table and the masks
  // with `nbCores` execution units. Raises the library's Exception when the graph has 2^32-1 nodes or more.
  NodeSet(const gatb::core::debruijn::impl::Graph& graph, int nbCores) : k(graph.getKmerSize()) {
    {
      gatb::core::debruijn::impl::GraphIterator<gatb::core::debruijn::impl::Node> it = graph.getNodes();
      kmers.reserve(it.size());
      for (it.first(); !it.isDone(); it.next()) kmers.push_back(it.item().kmer.template get<Type>());
    }  // the iterator is gone before anything else touches the graph
    if (kmers.size() >= NONE)
      throw gatb::core::system::Exception("Too many k-mers in the graph (%lu)", (unsigned long)kmers.size());
    init(nbCores);
  }

  // The same from canonical values given directly (tests).
  NodeSet(std::vector<Type> canonicalKmers, size_t kmerSize, int nbCores) : k(kmerSize), kmers(std::move(canonicalKmers)) {
    init(nbCores);
  }

  size_t size() const { return kmers.size(); }
  size_t kmerSize() const { return k; }
  const Type& kmer(std::uint32_t rank) const { return kmers[rank]; }
  const Type& kmerMask() const { return mask; }

  // Rank of a canonical value, NONE when it is not a node.
  std::uint32_t rankOf(const Type& canonical) const {
    for (std::uint64_t h = hash(canonical);; h = (h + 1) & slotMask) {
      const std::uint32_t r = slots[h].load(std::memory_order_relaxed);
      if (r == NONE || kmers[r] == canonical) return r;
    }
  }

  // Successors of node `rank` read on its canonical strand (reversed = false) or on the other one:
  // bit c set when appending the nucleotide of code c (A=0, C=1, T=2, G=3) gives a node.
  std::uint8_t successors(std::uint32_t rank, bool reversed) const {
    return reversed ? (adjacency[rank] >> 4) : (adjacency[rank] & 15);
  }

  // Value of `value` (read on some strand, `revcomp` its reverse complement) extended by nucleotide c.
  void extend(Type& value, Type& revcomp, int c) const {
    value = ((value << 2) + (std::uint64_t)c) & mask;
    revcomp = (revcomp >> 2) + (ofCode(c ^ 2) << (2 * (int)k - 2));
  }

 private:
  size_t k;
  std::vector<Type> kmers;
  Type mask;
  std::uint64_t slotMask = 0;
  std::unique_ptr<std::atomic<std::uint32_t>[]> slots;
  std::vector<std::uint8_t> adjacency;

  std::uint64_t hash(const Type& v) const { return hash1(v, 0) & slotMask; }

  static Type ofCode(std::uint64_t c) {
    Type t;
    t.setVal(c);
    return t;
  }

  void init(int nbCores) {
    Type one = ofCode(1);
    mask = (one << (2 * (int)k)) - one;
    std::uint64_t capacity = 16;
    while (capacity < 2 * kmers.size()) capacity <<= 1;
    slotMask = capacity - 1;
    slots.reset(new std::atomic<std::uint32_t>[capacity]);
    parallelForChunks(nbCores, capacity, [&](std::uint64_t b, std::uint64_t e) {
      for (std::uint64_t i = b; i < e; i++) slots[i].store(NONE, std::memory_order_relaxed);
    }, 1 << 18);
    parallelForChunks(nbCores, kmers.size(), [&](std::uint64_t b, std::uint64_t e) {
      for (std::uint64_t r = b; r < e; r++) {
        for (std::uint64_t h = hash(kmers[r]);; h = (h + 1) & slotMask) {
          std::uint32_t expected = NONE;
          if (slots[h].compare_exchange_strong(expected, (std::uint32_t)r)) break;
        }
      }
    });
    adjacency.assign(kmers.size(), 0);
    parallelForChunks(nbCores, kmers.size(), [&](std::uint64_t b, std::uint64_t e) {
      for (std::uint64_t r = b; r < e; r++) adjacency[r] = computeAdjacency(kmers[r]);
    });
  }

  std::uint8_t computeAdjacency(const Type& canonical) const {
    const Type rc = revcomp(canonical, k);
    std::uint8_t bits = 0;
    for (int c = 0; c < 4; c++) {
      Type v = canonical, r = rc;
      extend(v, r, c);
      if (rankOf(r < v ? r : v) != NONE) bits |= std::uint8_t(1 << c);
      v = rc, r = canonical;
      extend(v, r, c);
      if (rankOf(r < v ? r : v) != NONE) bits |= std::uint8_t(16 << c);
    }
    return bits;
  }
};
