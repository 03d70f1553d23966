// graph.nodes and graph.edges.dbg from hand-made unitig files (k = 5, so (k-1)-mers of 4 bases),
// one case per junction shape, each written with the four k-mer widths.
#include <gtest/gtest.h>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <algorithm>
#include <random>
#include <vector>
#include <unistd.h>
#include <gatb/gatb_core.hpp>
#include "ChildRun.hpp"
#include "common/Utils.hpp"
#include "step1/GraphOutput.hpp"

namespace {

// The whole file, read with the project's own reader (a missing file ends the test run).
std::string readFile(const std::string& path) { return readFileAsString(path.c_str()); }

// One junction shape. A unitig's id is its position in the list, and the expected edge text is
// compared as a whole, so the order of its lines counts too.
struct Case {
  const char* name;
  std::vector<std::string> unitigs;
  // Each line holds from, to and the two strands read, F as written and R reverse complemented.
  // With CCAGTC and TTGACT, unitig 0 ends in AGTC and the reverse complement of unitig 1, AGTCAA,
  // starts with it, which gives 0 1 FR.
  const char* edges;
};

// AGTC is the smaller strand of AGTC/GACT (A<C<T<G); ACGT is its own reverse complement.
const Case kCases[] = {
    {"isolated unitig", {"ACGTT"}, ""},
    {"fork: the stem's last (k-1)-mer starts both branches", {"CCAGTC", "AGTCAT", "AGTCGG"},
     "0\t1\tFF\n0\t2\tFF\n1\t0\tRR\n2\t0\tRR\n"},
    {"last (k-1)-mers reverse complements of each other", {"CCAGTC", "TTGACT"}, "0\t1\tFR\n1\t0\tFR\n"},
    {"first (k-1)-mers reverse complements of each other", {"AGTCCC", "GACTTT"}, "0\t1\tRF\n1\t0\tRF\n"},
    {"both ends of a unitig on one (k-1)-mer: no line to itself", {"AGTCAGTC", "AGTCGG"}, "0\t1\tFF\n1\t0\tRR\n"},
    {"a neighbour reached through both of its ends, its first end first", {"CCAGTC", "AGTCAAGACT"},
     "0\t1\tFF\n0\t1\tFR\n1\t0\tRR\n1\t0\tFR\n"},
    {"palindromic (k-1)-mer: only end-to-start junctions", {"TTACGT", "GAACGT", "ACGTCC"},
     "0\t2\tFF\n1\t2\tFF\n2\t0\tRR\n2\t1\tRR\n"},
};

class GraphOutputFiles : public ::testing::Test {
 protected:
  // Builds one graph with k = 5 for the whole suite. The expected texts follow from the hand-made
  // unitigs alone, not from the sequence given here.
  static void SetUpTestSuite() {
    // mkdtemp overwrites the X letters in place, so the pattern has to be a writable array.
    char pattern[] = "/tmp/tovrin_graph_output_XXXXXX";
    folder = mkdtemp(pattern);
    graph = new Graph(Graph::create(new BankStrings(std::vector<std::string>{"ACGTACGTTGCA"}),
                                    "-kmer-size 5 -abundance-min 0 -out %s/g -nb-cores 1 -verbose 0", folder.c_str()));
  }
  static void TearDownTestSuite() {
    delete graph;
    std::system(("rm -rf '" + folder + "'").c_str());
  }

  // Writes the unitigs as a file, runs the writer of width K on it and returns the node and edge
  // texts. Each call reuses the same paths, and opening with "w" empties what the previous call
  // left.
  template <size_t K>
  static std::pair<std::string, std::string> write(const std::vector<std::string>& unitigs) {
    const std::string unitigFile = folder + "/graph.unitigs", prefix = folder + "/graph";
    {
      // The inner block closes this stream, so the records are on disk before the writer reads
      // them.
      std::ofstream out(unitigFile);
      for (size_t i = 0; i < unitigs.size(); i++)
        out << ">" << i << "__len__" << unitigs[i].size() << " \n" << unitigs[i] << "\n";
    }
    GraphOutput<K> writer(graph, prefix);
    writer.nodesFile = std::fopen((prefix + ".nodes").c_str(), "w");
    writer.edgesFile = std::fopen((prefix + ".edges.dbg").c_str(), "w");
    writer.load_nodes_extremities(unitigFile);
    writer.construct_graph(unitigFile);
    // Closing flushes the buffered lines; reading the files back before this could miss their end.
    std::fclose(writer.nodesFile);
    std::fclose(writer.edgesFile);
    return {readFile(prefix + ".nodes"), readFile(prefix + ".edges.dbg")};
  }

  static std::string folder;
  static Graph* graph;
};
std::string GraphOutputFiles::folder;
Graph* GraphOutputFiles::graph = nullptr;

TEST_F(GraphOutputFiles, JunctionShapesAtEveryWidth) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string nodes;
    // A node line is the id, a tab and the unitig's sequence unchanged.
    for (size_t i = 0; i < c.unitigs.size(); i++) nodes += std::to_string(i) + "\t" + c.unitigs[i] + "\n";
    const auto w32 = write<32>(c.unitigs);
    EXPECT_EQ(w32.first, nodes);
    EXPECT_EQ(w32.second, c.edges);
    // Comparing the pairs checks nodes and edges together against the 32 width, which was itself
    // checked against the expected texts.
    EXPECT_EQ(write<64>(c.unitigs), w32);
    EXPECT_EQ(write<96>(c.unitigs), w32);
    EXPECT_EQ(write<128>(c.unitigs), w32);
  }
}

// Lines go out in blocks of about 1 MB; a block that does not reach the file ends the run, naming it.
TEST_F(GraphOutputFiles, BlockThatCannotBeWrittenEndsTheRun) {
  std::mt19937 rng(6);
  // 1 << 20 is 1048576 bases, so the node line for this single unitig is longer than a block of 1
  // MB.
  std::string big(1 << 20, 'A');
  for (char& c : big) c = "ACGT"[rng() % 4];
  const std::string nodesPath = folder + "/full.nodes";
  // /dev/full can be opened for writing, but every write to it fails for lack of space.
  ASSERT_EQ(symlink("/dev/full", nodesPath.c_str()), 0);
  const ChildResult r = runInChild([&] {
    // The temporary stream is destroyed at the end of this statement, which closes the file before
    // the writer opens it.
    std::ofstream(folder + "/graph.unitigs") << ">0__len__" << big.size() << " \n" << big << "\n";
    GraphOutput<32> writer(graph, folder + "/full");
    writer.nodesFile = std::fopen(nodesPath.c_str(), "w");
    writer.edgesFile = std::fopen((folder + "/full.edges.dbg").c_str(), "w");
    writer.load_nodes_extremities(folder + "/graph.unitigs");
    writer.construct_graph(folder + "/graph.unitigs");
  });
  std::remove(nodesPath.c_str());
  EXPECT_EQ(r.exitCode, 1);
  const std::string fatal = "\n\n[FATAL ERROR] Error writing file " + nodesPath + "\n\n";
  // Compares only the end of the error output. The min keeps the start position from wrapping
  // below zero when the output is shorter than the message.
  EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), fatal.size())), fatal);
}

// Unitigs are numbered from 0, so ACG, with 3 bases against k = 5, is reported as unitig 1. The
// pattern leaves the temporary path open.
TEST_F(GraphOutputFiles, RecordShorterThanKEndsTheRun) {
  EXPECT_EXIT(write<32>({"ACGTT", "ACG"}), ::testing::ExitedWithCode(1), "Unitig 1 of .* is shorter than the k-mer size 5");
}

}  // namespace
