// Unitig construction, checked against a straightforward walk with the library's own unitig
// traversal (the slow way: the library's neighbour queries and per-node marks) on small graphs
// built from in-memory sequences: an isolated k-mer, a fork, a SNP bubble, a circular sequence, a
// hairpin, a homopolymer self-loop and a set of related strains, at several k-mer widths.
#include <gtest/gtest.h>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>
#include <unistd.h>
#include <gatb/gatb_core.hpp>
#include "ChildRun.hpp"
#include "ChildRun.hpp"
#include "common/Utils.hpp"
#include "step1/unitigs.hpp"

namespace {

// The whole file, read with the project's own reader (a missing file ends the test run).
std::string readFile(const std::string& path) { return readFileAsString(path.c_str()); }

// The caller owns the returned graph and must delete it. The abundance threshold of 0 keeps k-mers
// that occur only once, which is what most of these small inputs consist of.
Graph* makeGraph(const std::vector<std::string>& sequences, int k, const std::string& folder) {
  return new Graph(Graph::create(new BankStrings(sequences), "-kmer-size %d -abundance-min 0 -out %s/graph -nb-cores 1 -verbose 0",
                                 k, folder.c_str()));
}

// The number of distinct k-mers, which is also the size an index needs: each node's MPHF index is
// used as its position in the vector.
size_t nbNodes(Graph& graph) { return std::stoul(graph.getInfo()["kmers_nb_solid"]->getValue()); }

// The unitig construction done with the library's traversal, marks and neighbour walks.
void referenceLinearSeqs(Graph& graph, const std::string& path, std::vector<UnitigIdStrandPos>& index,
                         int maxLength = 10000000) {
  // Zero turns off line wrapping, so each sequence takes one line. The setting is static and stays
  // in force for later writers in the process.
  BankFasta::setDataLineSize(0);
  BankFasta out(path, false, false);
  MPHFTerminator marks(graph);
  BranchingTerminator branching(graph);
  Traversal* traversal = Traversal::create(TRAVERSAL_UNITIG, graph, branching, maxLength, 500, 20);
  LOCAL(traversal);
  const int k = (int)graph.getKmerSize();
  Path right, left;
  uint64_t id = 0;
  GraphIterator<Node> it = graph.getNodes();
  // The iteration order decides which node of a path becomes its seed and which number the unitig
  // gets. Both constructions must agree on it for the files to be equal.
  for (it.first(); !it.isDone(); it.next()) {
    Node node = it.item();
    // The node already lies in a unitig written earlier.
    if (marks.is_marked(node)) continue;
    Node rev = graph.reverse(node), end;
    const int r = traversal->traverse(node, end, DIR_OUTCOMING, right);
    // The left side is walked as an outgoing path from the reversed seed, so its bases are read on
    // the opposite strand, starting next to the seed.
    const int l = traversal->traverse(rev, end, DIR_OUTCOMING, left);
    // Each step adds one base to the seed's k. A path of 170 nodes at k = 31 has l + r = 169 and a
    // length of 200.
    const int L = k + l + r;
    marks.mark(node);
    bool exists;
    std::vector<Node> rightNodes, leftNodes;
    Node cur = node;
    // The traversal returns only bases, so the nodes are found again by following those bases one
    // step at a time, each from the node before.
    for (int i = 0; i < r; i++) rightNodes.push_back(cur = graph.getNode(cur, DIR_OUTCOMING, right[i], exists));
    cur = rev;
    for (int i = 0; i < l; i++) leftNodes.push_back(cur = graph.getNode(cur, DIR_OUTCOMING, left[i], exists));
    for (Node& x : rightNodes) marks.mark(x);
    for (Node& x : leftNodes) marks.mark(x);
    std::string leftText, rightText;
    for (int i = 0; i < l; i++) leftText += ascii(left[i]);
    for (int i = 0; i < r; i++) rightText += ascii(right[i]);
    // Reverse complementing the left bases puts them in the seed's reading direction, with the
    // farthest one first. The seed itself then starts at offset l.
    const std::string text = reverse_complement(leftText) + graph.toString(node) + rightText;
    // Stores where node x lies, given the offset p of its k-mer in the text. For strand 'R' the
    // position is counted from the other end: with l + r = 169, offset 0 becomes 169 and offset
    // 169 becomes 0.
    auto set = [&](Node x, int p) {
      const char s = getUnitigStrandTheForwardNodeMapsTo(graph, x, text.substr(p, k));
      index[graph.nodeMPHFIndex(x)] = {(int)id, s, s == 'F' ? p : l + r - p, L, k};
    };
    set(node, l);
    for (int i = 0; i < r; i++) set(rightNodes[i], l + 1 + i);
    // Left nodes run backwards from the seed: the first sits at l - 1 and the last at 0.
    for (int i = 0; i < l; i++) set(leftNodes[i], l - 1 - i);
    Sequence record;
    record.setComment(std::to_string(id) + "__len__" + std::to_string(L) + " ");
    // setRef() refers to these bytes without copying them, so this writable copy has to live until
    // the record has been inserted.
    std::string data = text;
    record.getData().setRef(&data[0], data.size());
    out.insert(record);
    id++;
  }
  out.flush();
}

struct Result {
  std::string file;
  std::vector<UnitigIdStrandPos> index;
};

// Runs the construction under test, then the reference, on the same graph (the reference leaves
// marks in the graph, the construction under test must not need them).
void buildBoth(const std::vector<std::string>& sequences, int k, Result& fast, Result& reference, int nbCores = 2,
               int maxLength = 0) {
  // Declared before the graph is made, so the folder outlives the graph stored in it.
  const ScratchDir scratch;
  const std::string& folder = scratch.path();
  Graph* graph = makeGraph(sequences, k, folder);
  // One default entry per k-mer. The reference starts from a copy, so both sides begin equal.
  fast.index.assign(nbNodes(*graph), UnitigIdStrandPos());
  reference.index = fast.index;
  // A maxLength of 0 means no limit and selects the unlimited function. The reference then walks
  // with its default bound of 10000000, far above the sequences used here.
  if (maxLength == 0) {
    construct_linear_seqs(*graph, folder + "/fast.unitigs", fast.index, nbCores);
    referenceLinearSeqs(*graph, folder + "/reference.unitigs", reference.index);
  } else {
    construct_linear_seqs_limited(*graph, folder + "/fast.unitigs", fast.index, maxLength, nbCores);
    referenceLinearSeqs(*graph, folder + "/reference.unitigs", reference.index, maxLength);
  }
  delete graph;
  fast.file = readFile(folder + "/fast.unitigs");
  reference.file = readFile(folder + "/reference.unitigs");
}

void expectSameIndex(const std::vector<UnitigIdStrandPos>& a, const std::vector<UnitigIdStrandPos>& b) {
  // A size mismatch leaves this function at once, which keeps the loop from reading past the end
  // of b. The calling test goes on.
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); i++) {
    EXPECT_EQ(a[i].unitigId, b[i].unitigId) << "element " << i;
    EXPECT_EQ(a[i].strand, b[i].strand) << "element " << i;
    EXPECT_EQ(a[i].pos, b[i].pos) << "element " << i;
    EXPECT_EQ(a[i].unitigLength, b[i].unitigLength) << "element " << i;
    EXPECT_EQ(a[i].kmerSize, b[i].kmerSize) << "element " << i;
  }
}

std::string randomDna(std::mt19937& rng, size_t n) {
  std::string s(n, 'A');
  // The generator's raw output is used because the standard fixes it for a given seed, so the
  // sequences are the same with every library.
  for (char& c : s) c = "ACGT"[rng() % 4];
  return s;
}

// The lambdas below capture nothing and so convert to this plain function pointer. Lengths scale
// with k, so that a shape keeps its form at every width.
struct Shape {
  const char* name;
  std::vector<std::string> (*sequences)(int k, std::mt19937& rng);
};

const Shape kShapes[] = {
    {"isolated k-mer", [](int k, std::mt19937& rng) { return std::vector<std::string>{randomDna(rng, k)}; }},
    {"fork", [](int k, std::mt19937& rng) {
       // Both sequences share this stem and differ in the next base, so its last k-mer has two
       // successors.
       const std::string stem = randomDna(rng, 2 * k);
       return std::vector<std::string>{stem + "A" + randomDna(rng, k + 3), stem + "C" + randomDna(rng, k + 7)};
     }},
    {"SNP bubble", [](int k, std::mt19937& rng) {
       const std::string a = randomDna(rng, 3 * k), b = randomDna(rng, 3 * k);
       // The variant base gives each branch up to k k-mers of its own. The third sequence is added
       // reverse complemented, so its branch must join the others from the opposite strand.
       return std::vector<std::string>{a + "A" + b, a + "G" + b, reverse_complement(a + "T" + b)};
     }},
    {"circular sequence", [](int k, std::mt19937& rng) {
       const std::string s = randomDna(rng, 4 * k);
       // Repeating the first k - 1 bases closes the ring: at k = 31 the text has 154 bases and 124
       // k-mers, and the last k-mer is followed by the first. The path has no end at which a walk
       // would naturally stop.
       return std::vector<std::string>{s + s.substr(0, k - 1)};
     }},
    {"hairpin", [](int k, std::mt19937& rng) {
       const std::string s = randomDna(rng, 3 * k);
       // The second half repeats the k-mers of the first on the other strand, so a walk runs back
       // into its own nodes. The added "A" gives a second way round the turn.
       return std::vector<std::string>{s + reverse_complement(s), s + "A" + reverse_complement(s)};
     }},
    {"homopolymer self-loop", [](int k, std::mt19937& rng) {
       // The run of k + 9 bases holds ten all-A k-mers, which are one node that is its own
       // successor.
       return std::vector<std::string>{randomDna(rng, 2 * k) + std::string(k + 9, 'A') + randomDna(rng, 2 * k)};
     }},
    {"related strains with a repeat", [](int k, std::mt19937& rng) {
       // Longer than k, so its two copies share nodes and the paths branch where the copies end.
       const std::string repeat = randomDna(rng, 2 * k);
       std::string genome = randomDna(rng, 3000) + repeat + randomDna(rng, 2000) + repeat + randomDna(rng, 1000);
       std::vector<std::string> strains;
       for (int s = 0; s < 6; s++) {
         std::string g = genome;
         // A drawn base may equal the old one, so a strain differs in at most 12 places.
         for (int m = 0; m < 12; m++) g[rng() % g.size()] = "ACGT"[rng() % 4];
         if (s % 2) g.insert(rng() % g.size(), randomDna(rng, 300));
         strains.push_back(s == 3 ? reverse_complement(g) : g);
       }
       return strains;
     }},
};

class UnitigsAgainstLibraryTraversal : public ::testing::TestWithParam<int> {};

TEST_P(UnitigsAgainstLibraryTraversal, SameFileAndIndexForEveryShape) {
  const int k = GetParam();
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    // Restarted for each shape from k alone, so a shape's sequences do not depend on the shapes
    // before it.
    std::mt19937 rng(k * 7919 + 1);
    Result fast, reference;
    buildBoth(shape.sequences(k, rng), k, fast, reference);
    EXPECT_EQ(fast.file, reference.file);
    expectSameIndex(fast.index, reference.index);
    // An entry that neither construction filled would be equal on both sides, so the comparison
    // above could not reveal it.
    for (const UnitigIdStrandPos& e : fast.index) EXPECT_NE(e.strand, '?');
  }
}

// Both sides of every width boundary; even k allows palindromic k-mers.
INSTANTIATE_TEST_SUITE_P(KmerSizes, UnitigsAgainstLibraryTraversal, ::testing::Values(5, 6, 31, 32, 63, 64, 95, 96, 127));

TEST(ConstructLinearSeqs, IsolatedKmerIsOneRecordOfLengthK) {
  const std::string kmer = "ACGTTGCAAGGCTTAACGTAGCATCGATCGA";  // 31 bases
  Result fast, reference;
  buildBoth({kmer}, 31, fast, reference, 1);
  // The single record must hold the smaller of the two strands. std::min returns a reference,
  // possibly to the temporary reverse complement, so the result is copied. Here the k-mer starts
  // with A and its reverse complement with T, so the k-mer itself is expected.
  const std::string canonical = std::min(kmer, reverse_complement(kmer), [](const std::string& a, const std::string& b) {
    // the library orders texts as A < C < T < G
    auto code = [](char c) { return c == 'A' ? 0 : c == 'C' ? 1 : c == 'T' ? 2 : 3; };
    for (size_t i = 0; i < a.size(); i++)
      if (a[i] != b[i]) return code(a[i]) < code(b[i]);
    return false;
  });
  EXPECT_EQ(fast.file, ">0__len__31 \n" + canonical + "\n");
  ASSERT_EQ(fast.index.size(), 1u);
  EXPECT_EQ(fast.index[0].unitigId, 0);
  EXPECT_EQ(fast.index[0].strand, 'F');
  EXPECT_EQ(fast.index[0].pos, 0);
  EXPECT_EQ(fast.index[0].unitigLength, 31);
  EXPECT_EQ(fast.index[0].kmerSize, 31);
}

TEST(ConstructLinearSeqs, SimplePathIsOneUnitigHoldingEveryKmer) {
  std::mt19937 rng(5);
  const std::string s = randomDna(rng, 200);
  Result fast, reference;
  buildBoth({s}, 31, fast, reference, 1);
  // 200 bases hold 200 - 31 + 1 = 170 k-mers.
  ASSERT_EQ(fast.index.size(), 170u);
  EXPECT_EQ(fast.file.substr(0, 14), ">0__len__200 \n");
  const std::string text = fast.file.substr(14, 200);
  // Either strand is right, since the seed's orientation decides the direction of the text.
  EXPECT_TRUE(text == s || text == reverse_complement(s));
  for (const UnitigIdStrandPos& e : fast.index) EXPECT_EQ(e.unitigId, 0);
}

// Enough nodes for the search for seeds to run in many blocks on several execution units at once.
TEST(ConstructLinearSeqs, ManyNodesOnSeveralExecutionUnits) {
  std::mt19937 rng(21);
  const std::string genome = randomDna(rng, 40000);
  std::vector<std::string> strains;
  for (int s = 0; s < 8; s++) {
    std::string g = genome;
    for (int m = 0; m < 300; m++) g[rng() % g.size()] = "ACGT"[rng() % 4];
    strains.push_back(s % 2 ? reverse_complement(g) : g);
  }
  Result fast, reference;
  // Six execution units against the sequential reference: numbering and positions must not depend
  // on which unit finishes first.
  buildBoth(strains, 31, fast, reference, 6);
  // Guards the test itself: if the input became small, the comparison would no longer exercise
  // many blocks.
  ASSERT_GT(fast.index.size(), 50000u);
  EXPECT_EQ(fast.file, reference.file);
  expectSameIndex(fast.index, reference.index);
}

// Walks longer than the limit stop there, so one path becomes several unitigs whose seeds depend
// on the order of the node iteration.
TEST(ConstructLinearSeqs, WalksStopOnceLongerThanTheLimit) {
  std::mt19937 rng(11);
  const std::string a = randomDna(rng, 400), b = randomDna(rng, 400);
  const std::string ring = randomDna(rng, 150);
  // Limits below and above k = 31. Zero cannot be used here, because buildBoth() takes it as no
  // limit.
  for (int limit : {1, 7, 40}) {
    SCOPED_TRACE(limit);
    Result fast, reference;
    buildBoth({a + "A" + b, a + "C" + b, ring + ring.substr(0, 30)}, 31, fast, reference, 2, limit);
    EXPECT_EQ(fast.file, reference.file);
    expectSameIndex(fast.index, reference.index);
  }
}

// The library's FASTA writer reports no failed write: a unitig file that does not hold every byte
// of its records (here a link to /dev/full) ends the run, naming it.
TEST(ConstructLinearSeqs, UnitigFileThatCannotBeWrittenEndsTheRun) {
  std::mt19937 rng(8);
  const ScratchDir scratch;
  const std::string& folder = scratch.path();
  const std::string path = folder + "/graph.unitigs";
  Graph* graph = makeGraph({randomDna(rng, 300)}, 31, folder);
  std::vector<UnitigIdStrandPos> index(nbNodes(*graph));
  ASSERT_EQ(symlink("/dev/full", path.c_str()), 0);
  // The run is expected to end the process, so it happens in a child and the graph can still be
  // deleted here.
  const ChildResult r = runInChild([&] { construct_linear_seqs(*graph, path, index, 1); });
  EXPECT_EQ(r.exitCode, 1);
  const std::string fatal = "\n\n[FATAL ERROR] Error writing file " + path + "\n\n";
  // Only the end of the error text is compared, as other output may come before it. std::min keeps
  // the start of substr() in range when the text is shorter than expected.
  EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), fatal.size())), fatal);
  delete graph;
}

TEST(UnitigStrand, ForwardTextFirstThenReverseComplementElseFatal) {
  const ScratchDir scratch;
  const std::string& folder = scratch.path();
  const std::string palindrome = "ACGTACGT";  // its own reverse complement
  Graph* graph = makeGraph({"CCCCAAAAG", palindrome}, 8, folder);
  Node p = graph->buildNode(palindrome.c_str());
  // Both readings of a palindrome match the text, so the order of the checks decides, and 'F'
  // comes first.
  EXPECT_EQ(getUnitigStrandTheForwardNodeMapsTo(*graph, p, palindrome), 'F');
  Node x = graph->buildNode("CCCCAAAA");
  EXPECT_EQ(getUnitigStrandTheForwardNodeMapsTo(*graph, x, "CCCCAAAA"), 'F');  // smaller than TTTTGGGG (A<C<T<G)
  EXPECT_EQ(getUnitigStrandTheForwardNodeMapsTo(*graph, x, "TTTTGGGG"), 'R');
  // The reversed node gives the same answer as x: the strand refers to the node's forward form,
  // not to the orientation passed in.
  EXPECT_EQ(getUnitigStrandTheForwardNodeMapsTo(*graph, graph->reverse(x), "CCCCAAAA"), 'F');
  EXPECT_EXIT(getUnitigStrandTheForwardNodeMapsTo(*graph, x, "CCCCAAAG"), ::testing::ExitedWithCode(1),
              "Fatal bug on build_dbg::getUnitigStrandTheForwardNodeMapsTo\\(\\)");
  delete graph;
}

}  // namespace
