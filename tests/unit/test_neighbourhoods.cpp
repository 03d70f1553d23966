// Neighbourhood searches and component numbering on small hand-made unitig graphs.
#include <limits>
#include <memory>
#include <sstream>
#include <gtest/gtest.h>
#include "step3/Neighbourhoods.hpp"

namespace {

using Ids = std::vector<unsigned long>;

// A unitig graph of n vertices (vertex i has id i) with the edges of a graph.edges.dbg text.
std::unique_ptr<graph_t> makeGraph(int n, const std::string& edges) {
  auto graph = std::make_unique<graph_t>(n);
  // Index and id are the same number here, so the tests can use one for the other. They part only
  // in the child graphs, which number their vertices anew.
  for (int i = 0; i < n; ++i) (*graph)[static_cast<unsigned long>(i)].id = i;
  std::istringstream in(edges);
  loadUnitigEdges(*graph, in, "graph.edges.dbg");
  return graph;
}

// Gives n - 1 lines, so chain(3) is 0-1 and 1-2, and n of 0 or 1 gives no edge. Each edge is
// written in one direction only, yet a search from the middle of a chain is expected to go both
// ways.
std::string chain(int n) {
  std::string edges;
  for (int i = 0; i + 1 < n; ++i) edges += std::to_string(i) + "\t" + std::to_string(i + 1) + "\tFF\n";
  return edges;
}

// Unitig ids of each component, through the child's vertex data.
std::vector<Ids> componentsAsUnitigIds(const graph_t& neighbourhoodGraph,
                                       const std::vector<std::vector<unsigned long>>& nodesInComponent) {
  std::vector<Ids> result;
  for (const auto& component : nodesInComponent) {
    Ids ids;
    // `local` counts within the child graph, and its id leads back to the unitig. The order of
    // components and of their vertices is kept, because the tests check that order too.
    for (unsigned long local : component) ids.push_back(static_cast<unsigned long>(neighbourhoodGraph[local].id));
    result.push_back(ids);
  }
  return result;
}

// `expected` must be in ascending order, as it is compared with the content of a std::set.
struct NeighbourhoodCase {
  const char* name;
  int nbVertices;
  std::string edges;
  int source;
  int maxDistance;
  Ids expected;
};

// Vertex 0 branches to 1 and 2, and 2 leads on to 3 and 4. The two edges at vertex 0 are listed in
// both directions and the others once, so the tests see both ways of giving an edge.
const std::string kFork = "0\t1\tFF\n0\t2\tFF\n1\t0\tRR\n2\t0\tRR\n2\t3\tFF\n3\t4\tFF\n";

}  // namespace

TEST(Neighbourhood, HoldsExactlyTheVerticesWithinTheRadius) {
  const std::vector<NeighbourhoodCase> cases = {
      {"chain, default radius", 11, chain(11), 0, 5, {0, 1, 2, 3, 4, 5}},
      {"chain, from the middle", 11, chain(11), 5, 2, {3, 4, 5, 6, 7}},
      {"chain shorter than the radius", 3, chain(3), 2, 5, {0, 1, 2}},
      {"radius 0 is the unitig alone", 11, chain(11), 4, 0, {4}},
      {"negative radius is empty", 11, chain(11), 4, -1, {}},
      {"fork, radius 1", 5, kFork, 0, 1, {0, 1, 2}},
      {"fork, radius 2 from a branch", 5, kFork, 1, 2, {0, 1, 2}},
      {"isolated unitig", 5, "0\t1\tFF\n", 4, 5, {4}},
  };
  // From branch 1 of the fork, radius 2 goes over 0 to 2 and stops there, as 3 is three steps
  // away. Radius 0 still holds the source itself, while a negative radius holds nothing.
  for (const auto& c : cases) {
    auto graph = makeGraph(c.nbVertices, c.edges);
    NeighbourhoodSearch search(*graph);
    std::set<unsigned long> neighbourhood;
    search.collect(c.source, c.maxDistance, neighbourhood);
    EXPECT_EQ(Ids(neighbourhood.begin(), neighbourhood.end()), c.expected) << c.name;
  }
}

TEST(Neighbourhood, SearchStopsAtTheFirstVertexBeyondTheRadius) {
  // On a long chain only the vertices up to one step past the radius are ever reached.
  auto graph = makeGraph(1000, chain(1000));
  NeighbourhoodSearch search(*graph);
  std::set<unsigned long> neighbourhood;
  search.collect(0, 3, neighbourhood);
  EXPECT_EQ(Ids(neighbourhood.begin(), neighbourhood.end()), (Ids{0, 1, 2, 3}));
  // Vertex 4 is one step past radius 3: it gets its distance but is not collected. Vertex 6 must
  // still hold the initial maximum, which shows that the search did not walk on along the chain.
  EXPECT_EQ(search.distances()[4], 4);
  EXPECT_EQ(search.distances()[6], std::numeric_limits<int>::max());
}

TEST(Neighbourhood, EachSearchStartsFromFreshDistances) {
  // Searches one after the other on the same tables give what a first search gives, distances included.
  auto graph = makeGraph(12, kFork + "5\t6\tFF\n6\t7\tFF\n7\t8\tFF\n8\t9\tFF\n9\t5\tFF\n");
  NeighbourhoodSearch reused(*graph);
  // The order matters: a search is repeated after others, wide ones follow narrow ones, and radius
  // 0, a negative radius and a vertex without edges come in between.
  const std::vector<std::pair<int, int>> searches = {{3, 1}, {8, 2}, {0, 0}, {3, 1}, {6, 5}, {1, -1}, {11, 3}, {4, 9}};
  for (const auto& s : searches) {
    NeighbourhoodSearch fresh(*graph);
    std::set<unsigned long> expected, got;
    fresh.collect(s.first, s.second, expected);
    reused.collect(s.first, s.second, got);
    EXPECT_EQ(got, expected) << "from " << s.first << ", radius " << s.second;
    // Equal neighbourhoods are not enough. An old distance that a later search does not happen to
    // meet shows only when the whole tables are compared.
    EXPECT_EQ(reused.distances(), fresh.distances()) << "from " << s.first << ", radius " << s.second;
  }
}

TEST(Neighbourhood, RepeatedSignificantUnitigGivesTheSameNeighbourhood) {
  auto graph = makeGraph(11, chain(11));
  std::map<int, std::set<unsigned long>> unitigToNeighbourhood;
  // Unitig 8 is given twice but must leave one entry in the map, so the map holds 2 entries for 3
  // given unitigs.
  auto all = collectAllNeighbourhoods(*graph, {8, 2, 8}, 1, unitigToNeighbourhood);
  EXPECT_EQ(Ids(all.begin(), all.end()), (Ids{1, 2, 3, 7, 8, 9}));
  // Checked before the lookups below, since operator[] on a map adds an empty entry for a key that
  // is absent.
  ASSERT_EQ(unitigToNeighbourhood.size(), 2u);
  EXPECT_EQ(unitigToNeighbourhood[8], (std::set<unsigned long>{7, 8, 9}));
  EXPECT_EQ(unitigToNeighbourhood[2], (std::set<unsigned long>{1, 2, 3}));
}

// `significantUnitigs` may be unsorted or hold repeats, whereas `expected` depends on order:
// components by their smallest unitig id, and ids ascending within each.
struct ComponentCase {
  const char* name;
  int nbVertices;
  std::string edges;
  std::vector<int> significantUnitigs;
  int maxDistance;
  std::vector<Ids> expected;  // unitig ids per component, in component order
};

TEST(Components, NumberedBySmallestUnitigIdWithAscendingVertices) {
  // Two cases look alike but differ. From 2 and 6 with radius 2 the neighbourhoods 0-4 and 4-8
  // share unitig 4, which must be listed once. From 1 and 6 they are 0-3 and 4-8, share nothing,
  // and become one component only through the edge 3-4.
  const std::vector<ComponentCase> cases = {
      {"smallest ids 2 and 9, listed in the other order", 12, "9\t10\tFF\n10\t11\tFF\n2\t3\tFF\n3\t2\tRR\n",
       {11, 3}, 2, {{2, 3}, {9, 10, 11}}},
      {"a component found late but with a smaller id comes first", 12, "9\t10\tFF\n2\t3\tFF\n",
       {10, 3, 9}, 5, {{2, 3}, {9, 10}}},
      {"radius 0 keeps the edge between two significant unitigs", 6, chain(6), {4, 3}, 0, {{3, 4}}},
      {"radius 0 on non-adjacent unitigs", 6, chain(6), {4, 1}, 0, {{1}, {4}}},
      {"shared neighbour joins two neighbourhoods, each unitig once", 11, chain(11), {2, 6}, 2,
       {{0, 1, 2, 3, 4, 5, 6, 7, 8}}},
      {"neighbourhoods joined only by an edge", 11, chain(11), {1, 6}, 2, {{0, 1, 2, 3, 4, 5, 6, 7, 8}}},
      {"fork", 7, kFork + "5\t6\tFF\n", {0, 6}, 1, {{0, 1, 2}, {5, 6}}},
      {"isolated significant unitig", 5, chain(3), {4, 0}, 3, {{0, 1, 2}, {4}}},
      {"repeated significant unitig", 5, chain(5), {1, 1}, 1, {{0, 1, 2}}},
      {"negative radius gives no component", 5, chain(5), {1, 3}, -2, {}},
      {"empty selection gives no component", 5, chain(5), {}, 5, {}},
  };
  for (const auto& c : cases) {
    auto graph = makeGraph(c.nbVertices, c.edges);
    std::map<int, std::set<unsigned long>> unitigToNeighbourhood;
    // Runs the steps in their order: the union of all neighbourhoods, the child graph made from
    // it, then the components of that graph. An edge between two collected unitigs counts even if
    // no search walked it, as with radius 0 on 3 and 4.
    auto nodes = collectAllNeighbourhoods(*graph, c.significantUnitigs, c.maxDistance, unitigToNeighbourhood);
    // The child graph comes back as a reference that nothing here frees, and `graph` stays alive
    // until its last use.
    graph_t& neighbourhoodGraph = createNeighbourhoodGraph(*graph, nodes);
    auto nodesInComponent = getNodesInComponents(neighbourhoodGraph);
    EXPECT_EQ(componentsAsUnitigIds(neighbourhoodGraph, nodesInComponent), c.expected) << c.name;
  }
}

TEST(Components, LocalIndicesFollowAscendingUnitigIds) {
  auto graph = makeGraph(12, "9\t10\tFF\n2\t3\tFF\n");
  // The unitigs are given out of order on purpose; local indices 0 to 3 must stand for 2, 3, 9 and
  // 10.
  graph_t& neighbourhoodGraph = createNeighbourhoodGraph(*graph, {10, 2, 9, 3});
  ASSERT_EQ(boost::num_vertices(neighbourhoodGraph), 4u);
  const Ids expectedGlobal = {2, 3, 9, 10};
  for (unsigned long local = 0; local < 4; ++local)
    EXPECT_EQ(neighbourhoodGraph.local_to_global(local), expectedGlobal[local]);
  EXPECT_EQ(boost::num_edges(neighbourhoodGraph), 2u);
  // Components hold local indices, not unitig ids: {0, 1} are unitigs 2 and 3, and {2, 3} are
  // unitigs 9 and 10.
  EXPECT_EQ(getNodesInComponents(neighbourhoodGraph), (std::vector<Ids>{{0, 1}, {2, 3}}));
}
