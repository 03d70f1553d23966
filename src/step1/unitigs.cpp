// Unitig construction over the graph's k-mers. A unitig starts at each node, in node-iteration
// order, that no earlier unitig holds; from it two walks follow the simple-path rule (exactly one
// successor, and that successor exactly one predecessor) on the node set's neighbour masks, until
// the rule fails or the walk steps back onto its start k-mer.
//
// The walks do not depend on what earlier unitigs hold, and a seed's two walks cover its whole
// non-branching path (for paths within the length limit), so the seeds are exactly the nodes of
// smallest iteration rank of each such path. They are found in parallel: every node that no walk
// of a smaller seed has claimed yet walks its path, claiming each node for the smallest seed that
// reached it, and gives up on meeting a smaller claim. The survivors, in rank order, are the seeds;
// their walks are kept from the search and their unitigs written in order, so the file and the
// index are those of walking one seed after the other. Should a walk stop at the length limit, the paths
// are no longer covered whole: the seeds are then taken one at a time, exactly as defined.
#include "step1/unitigs.hpp"
#include <atomic>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>
#include "step1/NodeSet.hpp"
#include "common/ParallelFor.hpp"
#include "common/Utils.hpp"

using namespace gatb::core::debruijn::impl;
using namespace gatb::core::bank::impl;
using namespace gatb::core::tools::misc::impl;
using gatb::core::system::Exception;

namespace {

const char kLetter[4] = {'A', 'C', 'T', 'G'};  // the library's 2-bit codes
const char kComplementLetter[4] = {'T', 'G', 'A', 'C'};
// Number of bits and lowest bit of a 4-bit successor mask.
const int kBits[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
const int kLowestBit[16] = {0, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0};
constexpr std::uint64_t kRanksPerTask = 4096, kSeedsPerTask = 1024;

template <size_t span>
class UnitigBuilder {
 public:
  typedef typename NodeSet<span>::Type Type;
  typedef typename NodeSet<span>::Slot Slot;
  static constexpr std::uint32_t NONE = NodeSet<span>::NONE;

  // A node read on one strand: `value` is its text on that strand, `reversed` tells whether that is
  // the reverse complement of the canonical value.
  struct Oriented {
    Type value, revcomp;
    Slot* slot;
    bool reversed;
    bool palindrome() const { return value == revcomp; }
    std::uint32_t rank() const { return slot->rank.load(std::memory_order_relaxed); }
  };

  // One walk: the nucleotides walked and the nodes stepped onto.
  struct Walk {
    std::vector<int> path;
    std::vector<Oriented> nodes;
  };

  // Where a node ended up; moved into the k-mer index once every unitig is known.
  struct Placement {
    std::uint32_t unitigId;
    std::int32_t pos;
    char strand;
  };

  // The progress display is shown from the start: the node table is built before any walk.
  UnitigBuilder(const Graph& graph, std::size_t maxPathLength, int nbCores, ProgressTimerAndSystem& progress)
      : graph(graph), progress(progress), nodes((progress.init(), graph), nbCores), k(graph.getKmerSize()),
        maxPathLength(maxPathLength), nbCores(nbCores) {}

  void run(const std::string& path, std::vector<UnitigIdStrandPos>& index) {
    std::vector<Walks> store;
    std::vector<std::vector<KeptSeed>> kept;
    std::vector<SeedWalks> seeds = findSeeds(store, kept);
    const bool oneAtATime = stoppedAtLengthLimit.load();
    if (oneAtATime) seeds = findSeedsOneAtATime(store);
    progress.finish();
    writeUnitigs(path, seeds, oneAtATime);
    fillIndex(index);
  }

 private:
  const Graph& graph;
  ProgressTimerAndSystem& progress;
  std::mutex progressLock;
  NodeSet<span> nodes;
  std::size_t k, maxPathLength;
  int nbCores;
  std::atomic<bool> stoppedAtLengthLimit{false};
  std::vector<Placement> placements;
  std::vector<int> lengths;

  Oriented seedOf(std::uint32_t rank) const {
    return {nodes.kmer(rank), revcomp(nodes.kmer(rank), k), nodes.find(nodes.kmer(rank)), false};
  }
  static Oriented reversed(const Oriented& x) { return {x.revcomp, x.value, x.slot, !x.reversed}; }

  // Claims a node for seed `r` unless a smaller seed holds it; true when `r` holds it afterwards.
  static bool claim(Slot* slot, std::uint32_t r) {
    std::uint32_t owner = slot->owner.load(std::memory_order_relaxed);
    while (owner > r)
      if (slot->owner.compare_exchange_weak(owner, r, std::memory_order_relaxed)) return true;
    return owner == r;
  }

  Oriented step(const Oriented& from, int c) const {
    Oriented to = from;
    nodes.extend(to.value, to.revcomp, c);
    to.reversed = to.revcomp < to.value;
    to.slot = nodes.find(to.reversed ? to.revcomp : to.value);
    if (to.slot == nullptr) throw Exception("Graph inconsistency: a successor of a node is not a node of the graph");
    return to;
  }

  // The simple path from `start` (not included); with a claimant, claims every node stepped onto
  // and gives up (false) on a node of a smaller seed.
  bool walk(const Oriented& start, Walk& w, std::uint32_t claimant = NONE) {
    w.path.clear();
    w.nodes.clear();
    Oriented current = start;
    for (;;) {
      const std::uint8_t out = NodeSet<span>::successors(*current.slot, current.reversed);
      if (kBits[out] != 1) return true;
      const int c = kLowestBit[out];
      const Oriented next = step(current, c);
      if (kBits[NodeSet<span>::successors(*next.slot, !next.reversed)] != 1) return true;  // its predecessors
      if (claimant != NONE && !claim(next.slot, claimant)) return false;
      w.path.push_back(c);
      w.nodes.push_back(next);
      current = next;
      if (next.slot == start.slot) return true;  // back on the start k-mer, on either strand
      if (w.path.size() > maxPathLength) {
        stoppedAtLengthLimit = true;
        return true;
      }
    }
  }

  void showProgress(std::uint64_t ranks) {
    std::lock_guard<std::mutex> guard(progressLock);
    progress.inc(ranks);
  }

  // A seed's two walks kept compact: the nucleotides of the right walk then of the left walk, and
  // for each node stepped onto (same order) its rank and whether it stands in the unitig's text on
  // its forward strand (it does unless it was walked reversed on the right, or not reversed on the
  // left, where the walk reads the text backwards).
  struct Walks {
    std::vector<std::uint8_t> bases, forward;
    std::vector<std::uint32_t> ranks;
  };
  struct KeptSeed {
    std::uint32_t rank;
    std::uint64_t begin;
    std::uint32_t right, left;
  };
  struct SeedWalks {
    const Walks* walks;
    KeptSeed seed;
  };

  static void keep(const Walk& right, const Walk& left, std::uint32_t rank, Walks& walks, std::vector<KeptSeed>& kept) {
    kept.push_back({rank, walks.bases.size(), (std::uint32_t)right.path.size(), (std::uint32_t)left.path.size()});
    for (int c : right.path) walks.bases.push_back((std::uint8_t)c);
    for (int c : left.path) walks.bases.push_back((std::uint8_t)c);
    for (const Oriented& x : right.nodes) {
      walks.ranks.push_back(x.rank());
      walks.forward.push_back(!x.reversed || x.palindrome());
    }
    for (const Oriented& x : left.nodes) {
      walks.ranks.push_back(x.rank());
      walks.forward.push_back(x.reversed || x.palindrome());
    }
  }

  // The nodes of smallest rank of their path, in rank order (see the top of this file), with the
  // walks kept from the search.
  std::vector<SeedWalks> findSeeds(std::vector<Walks>& store, std::vector<std::vector<KeptSeed>>& kept) {
    const std::uint64_t n = nodes.size();
    store.assign((n + kRanksPerTask - 1) / kRanksPerTask, Walks());
    kept.assign(store.size(), std::vector<KeptSeed>());
    parallelForChunks(nbCores, n, [&](std::uint64_t b, std::uint64_t e) {
      Walk right, left;
      for (std::uint64_t r = b; r < e; r++) {
        const Oriented seed = seedOf((std::uint32_t)r);
        if (!claim(seed.slot, (std::uint32_t)r)) continue;
        if (walk(seed, right, (std::uint32_t)r) && walk(reversed(seed), left, (std::uint32_t)r))
          keep(right, left, (std::uint32_t)r, store[b / kRanksPerTask], kept[b / kRanksPerTask]);
      }
      showProgress(e - b);
    }, kRanksPerTask);
    std::vector<SeedWalks> seeds;
    for (std::size_t c = 0; c < kept.size(); c++)
      for (const KeptSeed& seed : kept[c])
        if (nodes.find(nodes.kmer(seed.rank))->owner.load(std::memory_order_relaxed) == seed.rank)
          seeds.push_back({&store[c], seed});
    return seeds;
  }

  // The seeds as defined: each node, in rank order, that no walk of an earlier seed stepped onto.
  std::vector<SeedWalks> findSeedsOneAtATime(std::vector<Walks>& store) {
    std::vector<bool> marked(nodes.size(), false);
    std::vector<KeptSeed> kept;
    store.assign(1, Walks());
    Walk right, left;
    for (std::uint32_t r = 0; r < nodes.size(); r++) {
      if (marked[r]) continue;
      const Oriented seed = seedOf(r);
      marked[r] = true;
      walk(seed, right);
      walk(reversed(seed), left);
      for (const Oriented& x : right.nodes) marked[x.rank()] = true;
      for (const Oriented& x : left.nodes) marked[x.rank()] = true;
      keep(right, left, r, store[0], kept);
    }
    std::vector<SeedWalks> seeds;
    for (const KeptSeed& seed : kept) seeds.push_back({&store[0], seed});
    return seeds;
  }

  // Places the nodes of each seed's unitig and writes the records in seed order; in parallel unless
  // nodes may be shared between unitigs (possible only past the length limit).
  void writeUnitigs(const std::string& path, const std::vector<SeedWalks>& seeds, bool oneAtATime) {
    placements.assign(nodes.size(), Placement());
    lengths.assign(seeds.size(), 0);
    std::vector<std::string> texts((seeds.size() + kSeedsPerTask - 1) / kSeedsPerTask);
    parallelForChunks(oneAtATime ? 1 : nbCores, seeds.size(), [&](std::uint64_t b, std::uint64_t e) {
      std::string& text = texts[b / kSeedsPerTask];
      for (std::uint64_t id = b; id < e; id++) {
        const Walks& w = *seeds[id].walks;
        const KeptSeed& seed = seeds[id].seed;
        const std::uint8_t* right = w.bases.data() + seed.begin;
        const std::uint8_t* left = right + seed.right;
        const std::size_t l = seed.left, rr = seed.right, L = k + l + rr;
        for (std::size_t i = l; i-- > 0;) text += kComplementLetter[left[i]];
        text += nodes.kmer(seed.rank).toString(k);
        for (std::size_t i = 0; i < rr; i++) text += kLetter[right[i]];
        lengths[id] = (int)L;
        // Seed, then the right walk, then the left walk; a node reached twice keeps the last values.
        auto place = [&](std::uint32_t rank, bool forward, std::size_t p) {
          placements[rank] = {(std::uint32_t)id, (std::int32_t)(forward ? p : l + rr - p), forward ? 'F' : 'R'};
        };
        place(seed.rank, true, l);
        for (std::size_t i = 0; i < rr; i++) place(w.ranks[seed.begin + i], w.forward[seed.begin + i], l + 1 + i);
        for (std::size_t i = 0; i < l; i++)
          place(w.ranks[seed.begin + rr + i], w.forward[seed.begin + rr + i], l - 1 - i);
      }
    }, kSeedsPerTask);

    BankFasta::setDataLineSize(0);
    std::uint64_t bytes = 0;  // ">" header "\n" sequence "\n" per record
    {
      BankFasta out(path, false, false);
      Sequence record;
      std::size_t id = 0;
      for (std::string& text : texts)
        for (std::size_t offset = 0; offset < text.size(); offset += lengths[id], id++) {
          record.setComment(std::to_string(id) + "__len__" + std::to_string(lengths[id]) + " ");
          record.getData().setRef(&text[offset], lengths[id]);
          out.insert(record);
          bytes += record.getComment().size() + (std::uint64_t)lengths[id] + 3;
        }
      out.flush();
    }  // the FASTA writer closes the file here; it creates it with the first record only
    std::ofstream(path, std::ios::app);
    // The library's writer does not report failed writes (a full disk, a file-size limit): the
    // file must hold every byte of its records.
    boost::system::error_code error;
    if (boost::filesystem::file_size(path, error) != bytes || error) fatalError("Error writing file " + path);
  }

  // Each node's element sits at its minimal-perfect-hash index.
  void fillIndex(std::vector<UnitigIdStrandPos>& index) {
    parallelForChunks(nbCores, nodes.size(), [&](std::uint64_t b, std::uint64_t e) {
      for (std::uint64_t r = b; r < e; r++) {
        Node node{Node::Value(nodes.kmer((std::uint32_t)r))};
        const unsigned long i = graph.nodeMPHFIndex(node);
        if (i >= index.size())
          throw Exception("k-mer index of %lu elements cannot hold node %lu of the graph (index %lu)",
                          (unsigned long)index.size(), (unsigned long)r, i);
        const Placement& p = placements[r];
        index[i] = {(int)p.unitigId, p.strand, p.pos, lengths[p.unitigId], (int)k};
      }
    });
  }
};

template <size_t span>
struct BuildUnitigs {
  void operator()(std::tuple<const Graph*, const std::string*, std::vector<UnitigIdStrandPos>*, std::size_t, int> args) {
    ProgressTimerAndSystem progress(std::get<2>(args)->size(), "Graph: building unitigs");
    UnitigBuilder<span> builder(*std::get<0>(args), std::get<3>(args), std::get<4>(args), progress);
    builder.run(*std::get<1>(args), *std::get<2>(args));
  }
};

}  // namespace

void construct_linear_seqs(const Graph& graph, const std::string& linear_seqs_name,
                           std::vector<UnitigIdStrandPos>& nodeIdToUnitigId, int nbCores) {
  construct_linear_seqs_limited(graph, linear_seqs_name, nodeIdToUnitigId, 10000000, nbCores);
}

void construct_linear_seqs_limited(const Graph& graph, const std::string& linear_seqs_name,
                                   std::vector<UnitigIdStrandPos>& nodeIdToUnitigId, std::size_t maxPathLength,
                                   int nbCores) {
  gatb::core::tools::math::Integer::apply<BuildUnitigs>(
      graph.getKmerSize(), std::make_tuple(&graph, &linear_seqs_name, &nodeIdToUnitigId, maxPathLength, nbCores));
}

char getUnitigStrandTheForwardNodeMapsTo(const Graph& graph, const Node& node, const std::string& kmer) {
  Node forward = node;
  if (node.strand == gatb::core::kmer::STRAND_REVCOMP) forward = graph.reverse(node);
  const std::string text = graph.toString(forward);
  if (text == kmer) return 'F';
  if (text == reverse_complement(kmer)) return 'R';
  fatalError("Fatal bug on build_dbg::getUnitigStrandTheForwardNodeMapsTo()");
}
