#pragma once
// Neighbourhoods of the significant unitigs in the unitig graph and the connected components of
// their union. Each search is a Dijkstra run that ends at the first vertex leaving the queue beyond
// the radius, so it never explores more than the neighbourhood's border.
#include <cstddef>
#include <map>
#include <set>
#include <vector>
#include <boost/graph/dijkstra_shortest_paths.hpp>
#include "step3/UnitigGraph.hpp"

// Thrown by the visitor to end a search; the normal end, never reported.
struct TooDistant {};

// Records every vertex that leaves the queue within maxDistance; the first one beyond ends the
// search. Vertices leave the queue in non-decreasing distance, so nothing within the radius is lost.
struct StopWhenVeryDistantFromSourceDijkstraVisitor : boost::default_dijkstra_visitor {
  std::vector<int>* distances;
  int maxDistance;
  std::set<unsigned long>* nodesInNeighbourhood;

  template <class Vertex, class Graph>
  void finish_vertex(Vertex u, const Graph&) const {
    if ((*distances)[u] > maxDistance) throw TooDistant();
    nodesInNeighbourhood->insert(u);
  }
};

// Neighbourhood searches on one unitig graph. The distance, colour and heap-position tables have one
// entry per vertex and serve every search; each search resets only the entries the previous one
// reached, so a search costs the size of its neighbourhood, not the size of the graph.
class NeighbourhoodSearch {
 public:
  explicit NeighbourhoodSearch(const graph_t& unitigGraph);

  // Adds to `neighbourhood` the vertices at most maxDistance edges from `source` (none when
  // maxDistance is negative).
  void collect(int source, int maxDistance, std::set<unsigned long>& neighbourhood);

  // The distance of every vertex in the last search; the largest int for a vertex not reached.
  const std::vector<int>& distances() const { return distances_; }

 private:
  const graph_t& graph_;
  std::vector<int> distances_;
  std::vector<boost::default_color_type> colours_;
  std::vector<std::size_t> indexInHeap_;
  std::vector<unsigned long> reached_;  // vertices whose distance the last search set
};

// Searches the neighbourhood of every significant unitig in order; gives their union. The
// neighbourhood of each unitig is kept in `unitigToNeighbourhood`.
std::set<unsigned long> collectAllNeighbourhoods(const graph_t& unitigGraph, const std::vector<int>& significantUnitigs,
                                                 int maxDistance,
                                                 std::map<int, std::set<unsigned long>>& unitigToNeighbourhood);

// Makes the child of `unitigGraph` induced by `nodes`; local vertex i is the i-th smallest unitig id.
graph_t& createNeighbourhoodGraph(graph_t& unitigGraph, const std::set<unsigned long>& nodes);

// Connected components of `neighbourhoodGraph`: entry c lists the local vertices of component c in
// ascending order; components are numbered in ascending order of their smallest local vertex.
std::vector<std::vector<unsigned long>> getNodesInComponents(const graph_t& neighbourhoodGraph);
