// Unitig construction over the graph's k-mers. A unitig starts at each node, in node-iteration
// order, that no earlier unitig holds; from it two walks follow the simple-path rule (exactly one
// successor, and that successor exactly one predecessor) on the node set's neighbour masks, until
// the rule fails or the walk steps back onto its start k-mer.
//
// The walks are bound by memory latency (one table line per step), so several are advanced in
// turn, each step's table line fetched before it is needed. The seeds after the current one are
// taken speculatively: a walk does not depend on what earlier unitigs marked, so a speculative
// seed's walks are exact, and a seed turns out to be no seed exactly when an earlier unitig holds
// it; such results are dropped. Records are written strictly in seed order, so the file and the
// index are those of walking one seed after the other. That shortcut assumes that a seed's walks
// cover its whole non-branching path; should a walk stop at the length limit, everything is built
// again one seed at a time.
#include "unitigs.hpp"
#include <cstdint>
#include <deque>
#include <fstream>
#include <memory>
#include <string>
#include <tuple>
#include <vector>
#include "NodeSet.hpp"
#include "ParallelFor.hpp"
#include "Utils.hpp"

using namespace gatb::core::debruijn::impl;
using namespace gatb::core::bank::impl;
using namespace gatb::core::tools::misc::impl;
using gatb::core::system::Exception;

namespace {

// Walks advanced in turn, and seeds waiting for their turn to be written.
constexpr std::size_t kActiveWalks = 32, kMaxPendingSeeds = 4096;

const char kLetter[4] = {'A', 'C', 'T', 'G'};  // the library's 2-bit codes
const char kComplementLetter[4] = {'T', 'G', 'A', 'C'};
// Number of bits and lowest bit of a 4-bit successor mask.
const int kBits[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
const int kLowestBit[16] = {0, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0};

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

  // One direction of one seed: the nucleotides walked and the nodes stepped onto.
  struct Walk {
    Oriented start, current;
    std::vector<int> path;
    std::vector<Oriented> nodes;
    bool done = false;
    // the step under way: its nucleotide, the successor read on the walking strand, its table home
    int c = 0;
    Oriented next;
    std::uint64_t home = 0;
  };

  struct Seed {
    std::uint32_t rank = 0;
    bool dropped = false;  // stepped onto a node of an earlier seed: no seed of its own
    Walk right, left;
  };

  // Where a node ended up; moved into the k-mer index once every unitig is known.
  struct Placement {
    std::uint32_t unitigId;
    std::int32_t pos;
    char strand;
  };

  // The progress display is shown from the start: the node table is built before the first node is walked.
  UnitigBuilder(const Graph& graph, std::size_t maxPathLength, int nbCores, ProgressTimerAndSystem& progress)
      : graph(graph), progress(progress), nodes((progress.init(), graph), nbCores), k(graph.getKmerSize()),
        maxPathLength(maxPathLength), nbCores(nbCores) {}

  void run(const std::string& path, std::vector<UnitigIdStrandPos>& index) {
    if (!build(path, false)) build(path, true);
    progress.finish();
    fillIndex(index);
  }

 private:
  const Graph& graph;
  ProgressTimerAndSystem& progress;
  NodeSet<span> nodes;
  std::size_t k, maxPathLength;
  int nbCores;
  bool oneSeedAtATime = false, stoppedAtLengthLimit = false;
  std::vector<Placement> placements;
  std::vector<int> lengths;
  std::vector<bool> claimed;  // by rank: some walk stepped onto the node (so it is no later seed)
  std::uint64_t unitigId = 0;
  std::string text, header;
  Sequence record;

  // Writes the unitig file; false when speculation was unsafe (a walk stopped at the length limit).
  bool build(const std::string& path, bool strict) {
    const std::uint64_t n = nodes.size();
    oneSeedAtATime = strict;
    stoppedAtLengthLimit = false;
    nodes.resetOwners(nbCores);
    placements.assign(n, Placement());
    claimed.assign(n, false);
    lengths.clear();
    unitigId = 0;
    const std::size_t maxPending = strict ? 1 : kMaxPendingSeeds;
    {
      BankFasta::setDataLineSize(0);
      BankFasta out(path, false, false);
      const std::uint64_t progressStep = n / 100 > 0 ? n / 100 : 1;
      std::deque<std::unique_ptr<Seed>> pending;
      std::vector<std::unique_ptr<Seed>> spare;
      std::uint64_t scan = 0;
      std::size_t active = 0;
      for (;;) {
        // Take further seeds: the next nodes that no walk has stepped onto.
        while (active < kActiveWalks && pending.size() < maxPending && scan < n) {
          const std::uint64_t r = scan++;
          if ((r + 1) % progressStep == 0 && !strict) progress.inc(progressStep);  // a rebuild leaves it at 100 %
          if (claimed[r]) continue;
          std::unique_ptr<Seed> seed;
          if (spare.empty()) seed.reset(new Seed);
          else seed = std::move(spare.back()), spare.pop_back();
          startSeed(*seed, (std::uint32_t)r);
          active += !seed->right.done + !seed->left.done;
          pending.push_back(std::move(seed));
        }
        if (pending.empty()) break;
        // Advance every unfinished walk by one step, the table lines of all of them fetched first.
        for (auto& seed : pending) {
          if (seed->dropped) continue;
          prepareStep(seed->right);
          prepareStep(seed->left);
        }
        active = 0;
        for (auto& seed : pending) {
          if (seed->dropped) continue;
          finishStep(*seed, seed->right);
          finishStep(*seed, seed->left);
          if (seed->dropped) seed->right.done = seed->left.done = true;
          active += !seed->right.done + !seed->left.done;
        }
        // Write the finished seeds at the front, in seed order.
        while (!pending.empty() && pending.front()->right.done && pending.front()->left.done) {
          Seed& seed = *pending.front();
          if (!seed.dropped && seed.right.start.slot->owner == seed.rank) write(seed, out);
          spare.push_back(std::move(pending.front()));
          pending.pop_front();
        }
      }
      out.flush();
    }  // the FASTA writer closes the file here; it creates it with the first record only
    std::ofstream(path, std::ios::app);
    return strict || !stoppedAtLengthLimit;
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

  // A walk claims the nodes it steps onto for its seed; the smallest seed wins. A seed that meets a
  // node claimed by an earlier seed lies in that seed's unitig.
  void claim(Seed& seed, Slot* slot) {
    claimed[slot->rank.load(std::memory_order_relaxed)] = true;
    if (slot->owner == NONE || slot->owner > seed.rank) slot->owner = seed.rank;
    else if (slot->owner < seed.rank && !oneSeedAtATime) seed.dropped = true;
  }

  void startSeed(Seed& seed, std::uint32_t rank) {
    seed.rank = rank;
    seed.dropped = false;
    Oriented start = {nodes.kmer(rank), revcomp(nodes.kmer(rank), k), nodes.find(nodes.kmer(rank)), false};
    for (Walk* w : {&seed.right, &seed.left}) {
      w->start = w->current = start;
      w->path.clear();
      w->nodes.clear();
      w->done = false;
      std::swap(start.value, start.revcomp);
      start.reversed = true;
    }
    claim(seed, seed.right.start.slot);
  }

  // First half of a step: pick the only successor, compute its value and fetch its table line.
  void prepareStep(Walk& w) {
    if (w.done) return;
    const std::uint8_t out = NodeSet<span>::successors(*w.current.slot, w.current.reversed);
    if (kBits[out] != 1) {
      w.done = true;
      return;
    }
    w.c = kLowestBit[out];
    w.next = w.current;
    nodes.extend(w.next.value, w.next.revcomp, w.c);
    w.next.reversed = w.next.revcomp < w.next.value;
    w.home = nodes.home(w.next.reversed ? w.next.revcomp : w.next.value);
    nodes.prefetch(w.home);
  }

  // Second half: the successor must have exactly one predecessor; then the step is taken.
  void finishStep(Seed& seed, Walk& w) {
    if (w.done) return;
    Oriented& next = w.next;
    next.slot = nodes.findFrom(w.home, next.reversed ? next.revcomp : next.value);
    if (next.slot == nullptr) throw Exception("Graph inconsistency: a successor of a node is not a node of the graph");
    if (kBits[NodeSet<span>::successors(*next.slot, !next.reversed)] != 1) {  // its predecessors
      w.done = true;
      return;
    }
    w.path.push_back(w.c);
    w.nodes.push_back(next);
    w.current = next;
    claim(seed, next.slot);
    if (next.slot == w.start.slot) w.done = true;  // back on the start k-mer, on either strand
    if (w.path.size() > maxPathLength) w.done = stoppedAtLengthLimit = true;
  }

  void write(const Seed& seed, BankFasta& out) {
    const std::vector<int>& right = seed.right.path;
    const std::vector<int>& left = seed.left.path;
    const std::size_t l = left.size(), rr = right.size(), L = k + l + rr;
    text.clear();
    for (std::size_t i = l; i-- > 0;) text += kComplementLetter[left[i]];
    text += seed.right.start.value.toString(k);
    for (int c : right) text += kLetter[c];

    // Seed, then the right walk, then the left walk; a node reached twice keeps the last values.
    // A node stands in the unitig's text on its forward strand unless it was walked reversed on
    // the right (or not reversed on the left, where the walk reads the text backwards).
    auto place = [&](std::uint32_t rank, bool forward, std::size_t p) {
      placements[rank] = {(std::uint32_t)unitigId, (std::int32_t)(forward ? p : l + rr - p), forward ? 'F' : 'R'};
    };
    place(seed.rank, true, l);
    for (std::size_t i = 0; i < rr; i++) {
      const Oriented& x = seed.right.nodes[i];
      place(x.rank(), !x.reversed || x.palindrome(), l + 1 + i);
    }
    for (std::size_t i = 0; i < l; i++) {
      const Oriented& x = seed.left.nodes[i];
      place(x.rank(), x.reversed || x.palindrome(), l - 1 - i);
    }
    lengths.push_back((int)L);

    header = std::to_string(unitigId) + "__len__" + std::to_string(L) + " ";
    record.setComment(header);
    record.getData().setRef(&text[0], text.size());
    out.insert(record);
    unitigId++;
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
