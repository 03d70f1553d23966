// Unitig construction over the graph's k-mers: one pass in node-iteration order, each unmarked node
// seeding the unitig through it. The walks follow the simple-path rule (exactly one successor, and
// that successor exactly one predecessor) on the node set's precomputed neighbour masks, so a step
// costs one table lookup instead of the library's eight membership queries.
#include "unitigs.hpp"
#include <cstdint>
#include <tuple>
#include <string>
#include <vector>
#include "NodeSet.hpp"
#include "ParallelFor.hpp"
#include "Utils.hpp"

using namespace gatb::core::debruijn::impl;
using namespace gatb::core::bank::impl;
using namespace gatb::core::tools::misc::impl;
using gatb::core::system::Exception;

namespace {

// Longest walk, in nucleotides; a walk stops once its length exceeds it.
constexpr std::size_t kMaxPathLength = 10000000;

const char kLetter[4] = {'A', 'C', 'T', 'G'};   // the library's 2-bit codes
const char kComplementLetter[4] = {'T', 'G', 'A', 'C'};

int popcount4(std::uint8_t bits) { return __builtin_popcount(bits); }

template <size_t span>
class UnitigBuilder {
 public:
  typedef typename NodeSet<span>::Type Type;

  // A node read on one strand: `value` is its text on that strand, `reversed` tells whether that is
  // the reverse complement of the canonical value.
  struct Oriented {
    Type value, revcomp;
    std::uint32_t rank;
    bool reversed;
    bool palindrome() const { return value == revcomp; }
  };

  UnitigBuilder(const Graph& graph, int nbCores) : graph(graph), nodes(graph, nbCores), k(graph.getKmerSize()) {
    // Minimal-perfect-hash index of every node, the address of its element in the k-mer index.
    mphf.resize(nodes.size());
    parallelForChunks(nbCores, nodes.size(), [&](std::uint64_t b, std::uint64_t e) {
      for (std::uint64_t r = b; r < e; r++) {
        Node node{Node::Value(nodes.kmer((std::uint32_t)r))};
        mphf[r] = graph.nodeMPHFIndex(node);
      }
    });
  }

  void run(const std::string& path, std::vector<UnitigIdStrandPos>& index) {
    const std::uint64_t n = nodes.size();
    for (std::uint64_t r = 0; r < n; r++)
      if (mphf[r] >= index.size())
        throw Exception("k-mer index of %lu elements cannot hold node %lu of the graph (index %lu)",
                        (unsigned long)index.size(), (unsigned long)r, (unsigned long)mphf[r]);

    BankFasta::setDataLineSize(0);
    BankFasta out(path, false, false);
    std::vector<bool> marked(n, false);
    ProgressTimerAndSystem progress(n, "Graph: building unitigs");
    const std::uint64_t progressStep = n / 100 > 0 ? n / 100 : 1;
    progress.init();

    std::uint64_t unitigId = 0;
    std::vector<int> right, left;
    std::vector<Oriented> rightNodes, leftNodes;
    std::string text, header;
    Sequence record;
    for (std::uint64_t r = 0; r < n; r++) {
      if ((r + 1) % progressStep == 0) progress.inc(progressStep);
      if (marked[r]) continue;
      const Oriented seed = {nodes.kmer(r), revcomp(nodes.kmer(r), k), (std::uint32_t)r, false};
      const Oriented rev = {seed.revcomp, seed.value, seed.rank, true};
      walk(seed, right, rightNodes);
      walk(rev, left, leftNodes);
      const std::size_t l = left.size(), rr = right.size(), L = k + l + rr;

      marked[r] = true;
      for (const Oriented& x : rightNodes) marked[x.rank] = true;
      for (const Oriented& x : leftNodes) marked[x.rank] = true;

      text.clear();
      for (std::size_t i = l; i-- > 0;) text += kComplementLetter[left[i]];
      text += seed.value.toString(k);
      for (int c : right) text += kLetter[c];

      // Seed, then the right walk, then the left walk; a node reached twice keeps the last values.
      // A node stands in the unitig's text on its forward strand unless it was walked reversed
      // on the right (or not reversed on the left, where the walk reads the text backwards).
      setIndex(index, seed.rank, true, l, unitigId, l, rr, L);
      for (std::size_t i = 0; i < rr; i++)
        setIndex(index, rightNodes[i].rank, !rightNodes[i].reversed || rightNodes[i].palindrome(), l + 1 + i,
                 unitigId, l, rr, L);
      for (std::size_t i = 0; i < l; i++)
        setIndex(index, leftNodes[i].rank, leftNodes[i].reversed || leftNodes[i].palindrome(), l - 1 - i,
                 unitigId, l, rr, L);

      header = std::to_string(unitigId) + "__len__" + std::to_string(L) + " ";
      record.setComment(header);
      record.getData().setRef(&text[0], text.size());
      out.insert(record);
      unitigId++;
    }
    out.flush();
    progress.finish();
  }

 private:
  const Graph& graph;
  NodeSet<span> nodes;
  std::size_t k;
  std::vector<std::uint64_t> mphf;

  void setIndex(std::vector<UnitigIdStrandPos>& index, std::uint32_t rank, bool forward, std::size_t p,
                std::uint64_t unitigId, std::size_t l, std::size_t r, std::size_t L) const {
    UnitigIdStrandPos& e = index[mphf[rank]];
    e.unitigId = (int)unitigId;
    e.strand = forward ? 'F' : 'R';
    e.pos = (int)(forward ? p : l + r - p);
    e.unitigLength = (int)L;
    e.kmerSize = (int)k;
  }

  Oriented step(const Oriented& from, int c) const {
    Oriented to = from;
    nodes.extend(to.value, to.revcomp, c);
    const Type& canonical = to.revcomp < to.value ? to.revcomp : to.value;
    to.rank = nodes.rankOf(canonical);
    if (to.rank == NodeSet<span>::NONE)
      throw Exception("Graph inconsistency: a successor of a node is not a node of the graph");
    to.reversed = !(to.value == canonical);
    return to;
  }

  // The nucleotides of the simple path from `start` (not included), and the nodes it steps onto.
  void walk(const Oriented& start, std::vector<int>& path, std::vector<Oriented>& visited) const {
    path.clear();
    visited.clear();
    Oriented current = start;
    for (;;) {
      const std::uint8_t out = nodes.successors(current.rank, current.reversed);
      if (popcount4(out) != 1) break;
      const int c = __builtin_ctz(out);
      const Oriented next = step(current, c);
      if (popcount4(nodes.successors(next.rank, !next.reversed)) != 1) break;  // its predecessors
      path.push_back(c);
      visited.push_back(next);
      current = next;
      if (next.rank == start.rank) break;  // back on the start k-mer, on either strand
      if (path.size() > kMaxPathLength) break;
    }
  }
};

template <size_t span>
struct BuildUnitigs {
  void operator()(std::tuple<const Graph*, const std::string*, std::vector<UnitigIdStrandPos>*, int> args) {
    UnitigBuilder<span> builder(*std::get<0>(args), std::get<3>(args));
    builder.run(*std::get<1>(args), *std::get<2>(args));
  }
};

}  // namespace

void construct_linear_seqs(const Graph& graph, const std::string& linear_seqs_name,
                           std::vector<UnitigIdStrandPos>& nodeIdToUnitigId, int nbCores) {
  gatb::core::tools::math::Integer::apply<BuildUnitigs>(
      graph.getKmerSize(), std::make_tuple(&graph, &linear_seqs_name, &nodeIdToUnitigId, nbCores));
}

char getUnitigStrandTheForwardNodeMapsTo(const Graph& graph, const Node& node, const std::string& kmer) {
  Node forward = node;
  if (node.strand == gatb::core::kmer::STRAND_REVCOMP) forward = graph.reverse(node);
  const std::string text = graph.toString(forward);
  if (text == kmer) return 'F';
  if (text == reverse_complement(kmer)) return 'R';
  fatalError("Fatal bug on build_dbg::getUnitigStrandTheForwardNodeMapsTo()");
}
