#pragma once
// The graph's k-mers held in plain arrays for fast walking: every node's canonical value in the
// order of the graph's node iteration (its rank), and an open-addressing table from value to rank
// that also holds each node's successors on both strands as two 4-bit masks. The masks are computed
// from the k-mer set itself: in a graph built with minimum abundance 0 a successor exists exactly
// when its k-mer is a node, which is what the library's neighbour queries answer, at a fraction of
// their cost. A walk step then costs one table lookup (one cache line: key, rank and masks).
#include <atomic>
#include <sys/mman.h>
#include <new>
#include <cstdint>
#include <memory>
#include <vector>
#include <gatb/gatb_core.hpp>
#include "common/ParallelFor.hpp"

template <size_t span>
class NodeSet {
 public:
  typedef typename gatb::core::kmer::impl::Kmer<span>::Type Type;
  static constexpr std::uint32_t NONE = 0xFFFFFFFFu;

  struct Slot {
    Type key;
    std::atomic<std::uint32_t> rank;
    std::uint8_t successors;  // low 4 bits: successors of the canonical strand; high 4 bits: of the other
    std::atomic<std::uint32_t> owner;  // free for the walker's bookkeeping; NONE after construction
  };

  // Reads the nodes of `graph` (one pass of its node iteration) and builds the table and the masks
  // with `nbCores` execution units. Raises the library's Exception for 2^32-1 nodes or more.
  NodeSet(const gatb::core::debruijn::impl::Graph& graph, int nbCores) : k(graph.getKmerSize()) {
    {
      gatb::core::debruijn::impl::GraphIterator<gatb::core::debruijn::impl::Node> it = graph.getNodes();
      kmers.reserve(it.size());
      for (it.first(); !it.isDone(); it.next()) kmers.push_back(it.item().kmer.template get<Type>());
    }  // the iterator is gone before anything else touches the graph
    init(nbCores);
  }

  size_t size() const { return kmers.size(); }
  const Type& kmer(std::uint32_t rank) const { return kmers[rank]; }

  // The slot of a canonical value, null when it is not a node.
  Slot* find(const Type& canonical) const {
    for (std::uint64_t h = home(canonical);; h = next(h)) {
      Slot& s = slots[h];
      if (s.rank.load(std::memory_order_relaxed) == NONE) return nullptr;
      if (s.key == canonical) return &s;
    }
  }

  // Successors of a node read on its canonical strand (reversed = false) or on the other one:
  // bit c set when appending the nucleotide of code c (A=0, C=1, T=2, G=3) gives a node.
  static std::uint8_t successors(const Slot& s, bool reversed) { return reversed ? (s.successors >> 4) : (s.successors & 15); }

  // `value` (a k-mer read on some strand, `revcomp` its reverse complement) extended by nucleotide c.
  void extend(Type& value, Type& revcomp, int c) const {
    value = ((value << 2) + (std::uint64_t)c) & mask;
    revcomp = (revcomp >> 2) + (ofCode(c ^ 2) << (2 * (int)k - 2));
  }

 private:
  size_t k;
  std::vector<Type> kmers;
  Type mask;
  std::uint64_t capacity = 0;
  struct Unmap {
    std::size_t bytes;
    void operator()(Slot* p) const { munmap(p, bytes); }
  };
  std::unique_ptr<Slot[], Unmap> slots{nullptr, Unmap{0}};

  std::uint64_t home(const Type& v) const {
    return (std::uint64_t)(((unsigned __int128)hash1(v, 0) * capacity) >> 64);
  }
  std::uint64_t next(std::uint64_t h) const { return h + 1 == capacity ? 0 : h + 1; }

  static Type ofCode(std::uint64_t c) {
    Type t;
    t.setVal(c);
    return t;
  }

  void init(int nbCores) {
    if (kmers.size() >= NONE)
      throw gatb::core::system::Exception("Too many k-mers in the graph (%lu)", (unsigned long)kmers.size());
    Type one = ofCode(1);
    mask = (one << (2 * (int)k)) - one;
    capacity = kmers.size() + kmers.size() / 2 + 16;
    // The table is read at random: large pages spare most of the address-translation misses.
    const std::size_t bytes = capacity * sizeof(Slot);
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) throw std::bad_alloc();
    madvise(memory, bytes, MADV_HUGEPAGE);
    slots = std::unique_ptr<Slot[], Unmap>(static_cast<Slot*>(memory), Unmap{bytes});
    parallelForChunks(nbCores, capacity, [&](std::uint64_t b, std::uint64_t e) {
      for (std::uint64_t i = b; i < e; i++) {
        slots[i].rank.store(NONE, std::memory_order_relaxed);
        slots[i].successors = 0;
        slots[i].owner.store(NONE, std::memory_order_relaxed);
      }
    }, 1 << 18);
    parallelForChunks(nbCores, kmers.size(), [&](std::uint64_t b, std::uint64_t e) {
      for (std::uint64_t r = b; r < e; r++) {
        for (std::uint64_t h = home(kmers[r]);; h = next(h)) {
          std::uint32_t expected = NONE;
          if (slots[h].rank.compare_exchange_strong(expected, (std::uint32_t)r)) {
            slots[h].key = kmers[r];
            break;
          }
        }
      }
    });
    parallelForChunks(nbCores, capacity, [&](std::uint64_t b, std::uint64_t e) {
      Slot* batch[kBatch];
      int size = 0;
      for (std::uint64_t i = b; i < e; i++) {
        if (slots[i].rank.load(std::memory_order_relaxed) == NONE) continue;
        batch[size++] = &slots[i];
        if (size == kBatch) computeSuccessors(batch, size), size = 0;
      }
      computeSuccessors(batch, size);
    }, 1 << 14);
  }

  // Nodes whose extensions are looked up together, all their table lines fetched first.
  static constexpr int kBatch = 4;

  // Looks the eight one-nucleotide extensions of each node up.
  void computeSuccessors(Slot* const* selfs, int count) {
    Type candidates[kBatch][8];
    std::uint64_t homes[kBatch][8];
    for (int n = 0; n < count; n++) {
      const Type& canonical = selfs[n]->key;
      const Type rc = revcomp(canonical, k);
      for (int c = 0; c < 4; c++) {
        Type v = canonical, r = rc;
        extend(v, r, c);
        candidates[n][c] = r < v ? r : v;
        v = rc, r = canonical;
        extend(v, r, c);
        candidates[n][4 + c] = r < v ? r : v;
      }
      for (int i = 0; i < 8; i++) {
        homes[n][i] = home(candidates[n][i]);
        __builtin_prefetch(&slots[homes[n][i]]);
      }
    }
    for (int n = 0; n < count; n++) {
      std::uint8_t bits = 0;
      for (int i = 0; i < 8; i++)
        for (std::uint64_t h = homes[n][i];; h = next(h)) {
          if (slots[h].rank.load(std::memory_order_relaxed) == NONE) break;
          if (slots[h].key == candidates[n][i]) {
            bits |= std::uint8_t(1 << i);
            break;
          }
        }
      selfs[n]->successors = bits;
    }
  }
};
