// Reading the Step-1 and Step-2 files of the report step: the pattern links, the significant
// unitigs, the unitig graph, and the mismatches between files that must stop the run.
#include <functional>
#include <sstream>
#include <gtest/gtest.h>
#include "common/Step1Files.hpp"
#include "step3/UnitigGraph.hpp"

namespace {

// The Wald statistic is passed as text, which lets a test use "NA" where there is no number.
PatternFromStats record(int pattern, long double p, long double q, long double weight, long double normalized,
                        const std::string& wald = "1.5") {
  return PatternFromStats{pattern, p, q, weight, normalized, wald};
}

// Expected messages below end with this text, so a table row spells out just the part that is
// specific to its error.
std::string advice() { return STEP_FILES_MISMATCH_ADVICE; }

}  // namespace

// The pair lines are deliberately out of unitig order: the first number is the index into the
// result, not the line's position. Pattern 1 occurs at indexes 0 and 2 of allPatterns, and unitigs
// 0 and 3 must both get the record at index 2.
TEST(PatternLinks, LaterRecordOfARepeatedPatternWinsAndMissingPatternsHaveNoStats) {
  const std::vector<PatternFromStats> allPatterns = {record(1, 0.01, 0.02, 3, 0.5), record(0, 0.2, 0.3, 1, 0),
                                                     record(1, 0.04, 0.05, 4, 1)};
  // The map and the result point into allPatterns, which is why the checks compare addresses. The
  // vector must outlive both and must not grow in the meantime.
  const auto byId = indexPatternsById(allPatterns);
  std::istringstream in("0 1\n3 1\n1 0\n2 7\n4 0\n");
  const auto stats = readUnitigToPatternStats(in, "u2p", 5, byId);
  ASSERT_EQ(stats.size(), 5u);
  EXPECT_EQ(stats[0], &allPatterns[2]);
  EXPECT_EQ(stats[3], &allPatterns[2]);
  EXPECT_EQ(stats[1], &allPatterns[1]);
  EXPECT_EQ(stats[2], nullptr);  // pattern 7 has no statistics
  EXPECT_EQ(stats[4], &allPatterns[1]);
}

TEST(SignificantUnitigs, WrittenPatternByPatternInSelectionOrder) {
  // The empty line takes no pattern id.
  std::istringstream rows("2 \n\n0 1 3 \n4 5 \n");
  const auto uniqueRows = readUniqueRowsToAllRows(rows, "rows", 6);
  EXPECT_EQ(uniqueRows, (std::vector<std::vector<int>>{{2}, {0, 1, 3}, {4, 5}}));

  std::ostringstream out;
  // Selecting patterns 2, 0, 2 writes row 2 (4, 5), row 0 (2) and row 2 again. The output keeps
  // the selection order and the repetition; it is neither sorted nor made unique.
  writeSignificantUnitigs(out, {record(2, 0, 0, 0, 0), record(0, 0, 0, 0, 0), record(2, 0, 0, 0, 0)}, uniqueRows, "rows");
  EXPECT_EQ(out.str(), "4\n5\n2\n4\n5\n");

  // An empty selection is valid and gives an empty file, not an error.
  std::ostringstream empty;
  writeSignificantUnitigs(empty, {}, uniqueRows, "rows");
  EXPECT_EQ(empty.str(), "");

  // Reading back what was written must return the same ids, repetitions included; the 6 is the
  // unitig count that bounds them.
  std::istringstream back(out.str());
  EXPECT_EQ(readSignificantUnitigs(back, "sig", 6), (std::vector<int>{4, 5, 2, 4, 5}));
}

TEST(VertexStatistics, WeightCorrectionNegatesWeightAndMirrorsNormalisedWeight) {
  const PatternFromStats stats = record(3, 1e-5L, 2e-4L, 0.8L, 0.25L, "NA");
  VertexInfo inverted, kept, none;
  // A correction of -1 turns the weight 0.8 into -0.8 and the normalised weight 0.25 into 1 - 0.25
  // = 0.75. The p-value, q-value and Wald text stay as they are.
  setVertexStatistics(inverted, &stats, -1);
  setVertexStatistics(kept, &stats, 1);
  // A unitig whose pattern has no statistics arrives as a null pointer. The correction of -1 then
  // has nothing to act on: the normalised weight stays 0 and is not mirrored to 1.
  setVertexStatistics(none, nullptr, -1);
  EXPECT_TRUE(inverted.hasStats);
  EXPECT_EQ(inverted.weight, -0.8L);
  EXPECT_EQ(inverted.normalizedWeight, 0.75L);
  EXPECT_EQ(inverted.pValue, 1e-5L);
  EXPECT_EQ(inverted.qValue, 2e-4L);
  EXPECT_EQ(inverted.waldStatistic, "NA");
  EXPECT_EQ(kept.weight, 0.8L);
  EXPECT_EQ(kept.normalizedWeight, 0.25L);
  EXPECT_FALSE(none.hasStats);
  EXPECT_EQ(none.weight, 0);
  EXPECT_EQ(none.normalizedWeight, 0);
  EXPECT_EQ(none.waldStatistic, "");
}

TEST(UnitigGraphLoading, VerticesCarrySequenceCountersAndStatistics) {
  const PatternFromStats stats = record(0, 0.5, 0.6, 2, 1);
  std::vector<PhenoCounter> counters(3);
  counters[1].phenotypes = {1.0, 0.0};
  counters[1].NA = 2;
  graph_t graph(3);
  std::istringstream nodes("0\tACGT\n1\tTTGCA\n2\tGG\n");
  // The three lists are indexed by unitig id, in step with the node records. Vertex 2 shares its
  // statistics with vertex 0 but has the correction -1, so its weight 2 becomes -2 and its
  // normalised weight 1 becomes 0.
  loadUnitigVertices(graph, nodes, "graph.nodes", {&stats, nullptr, &stats}, {1, 1, -1}, counters);
  EXPECT_EQ(graph[1ul].name, "TTGCA");
  EXPECT_EQ(graph[1ul].id, 1);
  EXPECT_EQ(graph[1ul].strand, 'F');
  EXPECT_EQ(graph[1ul].phenoCounter.phenotypes, (std::vector<double>{1.0, 0.0}));
  EXPECT_EQ(graph[1ul].phenoCounter.NA, 2);
  EXPECT_FALSE(graph[1ul].hasStats);
  EXPECT_TRUE(graph[2ul].hasStats);
  EXPECT_EQ(graph[2ul].weight, -2.0L);
  EXPECT_EQ(graph[2ul].normalizedWeight, 0.0L);
}

TEST(UnitigGraphLoading, RepeatedPairsGiveOneEdgeNumberedInAcceptanceOrder) {
  graph_t graph(4);
  std::istringstream edges("0\t1\tFF\n1\t0\tRR\n0\t1\tFR\n2\t1\tRF\n3\t3\tFF\n3\t3\tRR\n");
  loadUnitigEdges(graph, edges, "graph.edges.dbg");
  // The count is asserted first because the lookups below use the edge that boost::edge returns
  // without checking its found flag.
  ASSERT_EQ(boost::num_edges(graph), 3u);
  EXPECT_EQ(graph[boost::edge(0, 1, graph).first].id, 0);
  // The file gives this edge as 2 to 1; looking it up as 1 to 2 works because the graph has no
  // direction.
  EXPECT_EQ(graph[boost::edge(1, 2, graph).first].id, 1);
  EXPECT_EQ(graph[boost::edge(3, 3, graph).first].id, 2);
  EXPECT_EQ(graph[boost::edge(1, 2, graph).first].weight, 1);
}

// Files that contradict each other stop the run with a message naming the file; nothing is read
// out of range.
TEST(MismatchedFiles, EndWithAMessageNamingTheFile) {
  // An empty map is enough here, since the checks on unitig ids do not depend on whether a pattern
  // has statistics.
  const std::map<int, const PatternFromStats*> noStats;
  // Wrapping each call in a std::function lets readers with different parameters share one table.
  // Every entry builds its own input, so no stream state passes from one case to the next.
  struct Case {
    const char* name;
    std::function<void()> read;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"unitig id beyond the unitig count in unitig_to_pattern",
       [&] { std::istringstream in("0 0\n3 1\n"); readUnitigToPatternStats(in, "s1/u2p", 3, noStats); },
       "Error reading s1/u2p: the unitig id 3 does not exist, graph.nodes holds 3 unitigs."},
      {"negative unitig id",
       [&] { std::istringstream in("-1 0\n"); readUnitigToPatternStats(in, "s1/u2p", 1, noStats); },
       "Error reading s1/u2p: the unitig id -1 does not exist, graph.nodes holds 1 unitig."},
      {"short weight_correction",
       [] { std::istringstream in("1\n-1\n"); readWeightCorrection(in, "s1/wc", 3); },
       "Error reading s1/wc: it holds 2 readable values, but graph.nodes holds 3 unitigs (one value per unitig is "
       "needed)."},
      {"long weight_correction",
       [] { std::istringstream in("1\n-1\n1\n"); readWeightCorrection(in, "s1/wc", 2); },
       "Error reading s1/wc: it holds more values than the 2 unitigs of graph.nodes."},
      {"unitig id beyond the unitig count in unique_rows_to_all_rows",
       [] { std::istringstream in("0 1 \n2 5 \n"); readUniqueRowsToAllRows(in, "s1/rows", 5); },
       "Error reading s1/rows: the unitig id 5 does not exist, graph.nodes holds 5 unitigs."},
      {"selected pattern without an entry",
       [] {
         std::ostringstream out;
         // The position in the row list is the pattern id, so two rows provide patterns 0 and 1.
         // Pattern 0 is fine and the error must come from pattern 2.
         writeSignificantUnitigs(out, {record(0, 0, 0, 0, 0), record(2, 0, 0, 0, 0)}, {{0}, {1}}, "s1/rows");
       },
       "Error reading s1/rows: the pattern 2 of patterns.txt has no entry, the file lists 2 patterns."},
      {"negative selected pattern",
       [] {
         std::ostringstream out;
         // A negative id has to be caught as well as one beyond the end, because it would
         // otherwise index before the first row. The message also uses the singular for a count of
         // 1.
         writeSignificantUnitigs(out, {record(-1, 0, 0, 0, 0)}, {{0}}, "s1/rows");
       },
       "Error reading s1/rows: the pattern -1 of patterns.txt has no entry, the file lists 1 pattern."},
      {"significant unitig beyond the unitig count",
       [] { std::istringstream in("1\n4\n"); readSignificantUnitigs(in, "s3/sig", 4); },
       "Error reading s3/sig: the unitig id 4 does not exist, graph.nodes holds 4 unitigs."},
      {"short unitigs2PhenoCounter",
       [] { checkPhenoCounterCount(std::vector<PhenoCounter>(2), "s1/u2pc", 3); },
       "Error reading s1/u2pc: it holds 2 phenotype counters, but graph.nodes holds 3 unitigs (one counter per unitig "
       "is needed)."},
      {"graph.nodes whose last line has no line end",
       [] { std::istringstream in("0\tAC\n1\tGT"); checkNodesFileEndsWithLineEnd(in, "s1/nodes"); },
       "Error reading s1/nodes: its last line has no line end, so its last unitig would not be counted."},
      {"graph.nodes with two records on a line",
       [] {
         graph_t graph(1);
         std::vector<PhenoCounter> counters(1);
         // The graph has one vertex for the single line end, but the text holds two records.
         // Without the check the second record would have no vertex to go to.
         std::istringstream in("0\tAC 1\tGT\n");
         loadUnitigVertices(graph, in, "s1/nodes", {nullptr}, {1}, counters);
       },
       "Error reading s1/nodes: it holds more records than its 1 line end; every unitig must be on a line of its "
       "own, ended by a line end."},
      {"graph.nodes with ids out of order",
       [] {
         graph_t graph(2);
         std::vector<PhenoCounter> counters(2);
         // Both ids exist, yet the file is refused: a record's id must equal its position, as
         // statistics, corrections and counters are matched to vertices by that number.
         std::istringstream in("1\tAC\n0\tGT\n");
         loadUnitigVertices(graph, in, "s1/nodes", {nullptr, nullptr}, {1, 1}, counters);
       },
       "Error reading s1/nodes: record 1 holds the unitig id 1 where the id 0 is expected."},
      {"graph.nodes with a line that is no record",
       [] {
         graph_t graph(2);
         std::vector<PhenoCounter> counters(2);
         // The second line has a line end and so counts as a unitig, but it cannot be read as a
         // record. Vertex 1 would be left without its sequence.
         std::istringstream in("0\tAC\nx\n");
         loadUnitigVertices(graph, in, "s1/nodes", {nullptr, nullptr}, {1, 1}, counters);
       },
       "Error reading s1/nodes: only its first 1 record could be read, but it has 2 lines; every line must hold a "
       "unitig id and its sequence."},
      {"edge end point that is no unitig id",
       [] {
         graph_t graph(2);
         // With 2 unitigs the valid ids are 0 and 1, so the first edge passes and the end point 2
         // on the second line is the first id out of range.
         std::istringstream in("0\t1\tFF\n1\t2\tFR\n");
         loadUnitigEdges(graph, in, "s1/edges");
       },
       "Error reading s1/edges: the unitig id 2 does not exist, graph.nodes holds 2 unitigs."},
  };
  for (const auto& c : cases) {
    try {
      c.read();
      // Reached when the reader returned normally, so a check that no longer fires is reported by
      // name instead of passing unnoticed.
      ADD_FAILURE() << c.name << ": no error";
    } catch (const InputFileError& e) {
      // The whole text is compared, advice included, so a change to a reader's wording has to be
      // made here too. An exception of another type is not caught and ends the test as a failure.
      EXPECT_EQ(std::string(e.what()), c.message + advice()) << c.name;
    }
  }
}

// A file cut while it was written (a full disk) or holding a token of another kind stops the run
// with the line it failed on, instead of leaving out what follows.
TEST(DamagedFiles, CutOrMalformedLinesEndWithAMessageNamingTheFile) {
  const std::map<int, const PatternFromStats*> noStats;
  // The helpers fix the file name that the message must repeat, and leave the text and, where it
  // matters, the unitig count to the case.
  const auto u2p = [&](const char* text, int nbContigs) {
    std::istringstream in(text);
    readUnitigToPatternStats(in, "s1/u2p", nbContigs, noStats);
  };
  const auto wc = [](const char* text, int nbContigs) {
    std::istringstream in(text);
    readWeightCorrection(in, "s1/wc", nbContigs);
  };
  const auto rows = [](const char* text, int nbContigs) {
    std::istringstream in(text);
    readUniqueRowsToAllRows(in, "s1/rows", nbContigs);
  };
  // The count of 4 is fixed because these cases fail on the form of a line, not on the range of an
  // id.
  const auto sig = [](const char* text) {
    std::istringstream in(text);
    readSignificantUnitigs(in, "s3/sig", 4);
  };
  const auto edges = [](const char* text) {
    // A new graph per call keeps the edges accepted in one case, such as the intact first line of
    // the cut file, out of the next.
    graph_t graph(2);
    std::istringstream in(text);
    loadUnitigEdges(graph, in, "s1/edges");
  };
  struct Case {
    const char* name;
    std::function<void()> read;
    std::string message;
  };
  // A last line without a line end is refused even when it parses, as "1 0" could be the start of
  // "1 05". A cut exactly at a line end leaves intact lines and shows through the count alone: 1
  // pair for 2 unitigs, or 2 listed ids for 4. A line must also match as a whole, so "1x" is not
  // read as 1 and a third field is an error.
  const std::vector<Case> cases = {
      {"unitig_to_pattern cut in a line", [&] { u2p("0 0\n1 ", 2); },
       "Error reading s1/u2p: its last line (line 2) has no line end, the file is cut."},
      {"unitig_to_pattern cut at its last byte", [&] { u2p("0 0\n1 0", 2); },
       "Error reading s1/u2p: its last line (line 2) has no line end, the file is cut."},
      {"unitig_to_pattern cut at a line end", [&] { u2p("0 0\n", 2); },
       "Error reading s1/u2p: it holds 1 unitig-pattern pair, but graph.nodes holds 2 unitigs (one pair per unitig "
       "is needed)."},
      {"unitig_to_pattern with a token that is no number", [&] { u2p("0 0\n1 x\n", 2); },
       "Error reading s1/u2p: line 2 is not a unitig id and a pattern id: \"1 x\"."},
      {"unitig_to_pattern with three fields", [&] { u2p("0 0 1\n1 0\n", 2); },
       "Error reading s1/u2p: line 1 is not a unitig id and a pattern id: \"0 0 1\"."},
      {"weight_correction cut at its last byte", [&] { wc("1\n-1", 2); },
       "Error reading s1/wc: its last line (line 2) has no line end, the file is cut."},
      {"weight_correction with a token that is no number", [&] { wc("1\n1x\n", 2); },
       "Error reading s1/wc: line 2 is not 1 or -1: \"1x\"."},
      {"weight_correction with another number", [&] { wc("1\n0\n", 2); },
       "Error reading s1/wc: line 2 is not 1 or -1: \"0\"."},
      {"unique_rows_to_all_rows cut at its last byte", [&] { rows("0 1 \n2 3 ", 4); },
       "Error reading s1/rows: its last line (line 2) has no line end, the file is cut."},
      {"unique_rows_to_all_rows cut at a line end", [&] { rows("0 1 \n", 4); },
       "Error reading s1/rows: it lists 2 unitig ids, but graph.nodes holds 4 unitigs (every unitig belongs to one "
       "pattern)."},
      {"unique_rows_to_all_rows with a token that is no number", [&] { rows("0 1 \n2 x 3 \n", 4); },
       "Error reading s1/rows: line 2 is not a list of unitig ids: \"2 x 3 \"."},
      {"significant unitigs cut at the last byte", [&] { sig("1\n2"); },
       "Error reading s3/sig: its last line (line 2) has no line end, the file is cut."},
      {"significant unitigs with a token that is no number", [&] { sig("1\nx\n"); },
       "Error reading s3/sig: line 2 is not a unitig id: \"x\"."},
      {"edges cut in a line", [&] { edges("0\t1\tFF\n1\t"); },
       "Error reading s1/edges: its last line (line 2) has no line end, the file is cut."},
      {"edges with a line of two fields", [&] { edges("0\t1\n"); },
       "Error reading s1/edges: line 1 is not an edge (two unitig ids and a label): \"0\t1\"."},
      {"edges with an end point that is no number", [&] { edges("0\tx\tFF\n"); },
       "Error reading s1/edges: line 1 is not an edge (two unitig ids and a label): \"0\tx\tFF\"."},
  };
  for (const auto& c : cases) {
    try {
      c.read();
      ADD_FAILURE() << c.name << ": no error";
    } catch (const InputFileError& e) {
      EXPECT_EQ(std::string(e.what()), c.message + advice()) << c.name;
    }
  }
}

TEST(MismatchedFiles, NodesFileEndingWithALineEndOrEmptyIsAccepted) {
  // The check concerns the final line end alone, so an empty file passes: it has no last line that
  // could go uncounted.
  for (const char* text : {"", "0\tAC\n", "0\tAC\n1\tGT\n"}) {
    std::istringstream in(text);
    EXPECT_NO_THROW(checkNodesFileEndsWithLineEnd(in, "s1/nodes")) << text;
  }
}

TEST(MismatchedFiles, AdviceTellsHowToGetConsistentFiles) {
  // The other tests take the advice from the constant itself; this one spells it out, so a changed
  // wording shows up here.
  EXPECT_EQ(unitigIdOutOfRangeMessage("out/step1/graph.edges.dbg", 7, 5),
            "Error reading out/step1/graph.edges.dbg: the unitig id 7 does not exist, graph.nodes holds 5 unitigs. "
            "The files of Steps 1 and 2 in the output folder do not belong together (or one of them is damaged): run "
            "TOVRIN again without -skip1 and -skip2 into a new output folder.");
}
