/*
 * Gathers the unitigs near the significant ones, cuts them out as a subgraph and splits that into
 * connected components. collectAllNeighbourhoods runs one bounded shortest-path search per
 * significant unitig; the union it returns is the node set for createNeighbourhoodGraph, whose
 * result getNodesInComponents can split. The component lists hold the subgraph's local indices,
 * not unitig ids.
 */
#include "Neighbourhoods.hpp"
#include <boost/graph/connected_components.hpp>
#include <boost/property_map/property_map.hpp>

// distances needs one element per vertex of unitigGraph, since the search writes through a plain
// iterator. The visitor gets the same vector, and a TooDistant thrown during the search is a
// normal end.
void collectNeighbourhood(const graph_t& unitigGraph, int source, int maxDistance, std::vector<int>& distances,
                          std::set<unsigned long>& neighbourhood) {
  StopWhenVeryDistantFromSourceDijkstraVisitor visitor;
  visitor.distances = &distances;
  visitor.maxDistance = maxDistance;
  visitor.nodesInNeighbourhood = &neighbourhood;
  // The search itself sets every distance to the largest int and the source's to 0.
  try {
    boost::dijkstra_shortest_paths(
        unitigGraph, static_cast<unsigned long>(source),
        boost::weight_map(boost::get(&EdgeInfo::weight, unitigGraph))
            .distance_map(boost::make_iterator_property_map(distances.begin(), boost::get(boost::vertex_index, unitigGraph)))
            .visitor(visitor));
  } catch (TooDistant&) {
    // The radius is reached: everything within it has been recorded.
  }
}

std::set<unsigned long> collectAllNeighbourhoods(const graph_t& unitigGraph, const std::vector<int>& significantUnitigs,
                                                 int maxDistance,
                                                 std::map<int, std::set<unsigned long>>& unitigToNeighbourhood) {
  // One vector serves all the searches, which saves an allocation per unitig; each search resets
  // it.
  std::vector<int> distances(boost::num_vertices(unitigGraph));
  std::set<unsigned long> nodesInAllNeighbourhoods;
  for (int unitig : significantUnitigs) {
    // Creates the entry if needed, so a unitig listed twice adds to the same set.
    std::set<unsigned long>& neighbourhood = unitigToNeighbourhood[unitig];
    collectNeighbourhood(unitigGraph, unitig, maxDistance, distances, neighbourhood);
    nodesInAllNeighbourhoods.insert(neighbourhood.begin(), neighbourhood.end());
  }
  return nodesInAllNeighbourhoods;
}

// The subgraph belongs to unitigGraph, so the returned reference lasts only as long as that graph.
// Adding a vertex by its global id also brings in its edges to vertices already added.
graph_t& createNeighbourhoodGraph(graph_t& unitigGraph, const std::set<unsigned long>& nodes) {
  graph_t& neighbourhoodGraph = unitigGraph.create_subgraph();
  // Ascending order gives the local indices in ascending unitig id.
  for (unsigned long vertex : nodes) boost::add_vertex(vertex, neighbourhoodGraph);
  return neighbourhoodGraph;
}

std::vector<std::vector<unsigned long>> getNodesInComponents(const graph_t& neighbourhoodGraph) {
  const size_t nbVertices = boost::num_vertices(neighbourhoodGraph);
  if (nbVertices == 0) return {};
  std::vector<int> componentOfNode(nbVertices);
  int nbComponents = boost::connected_components(
      neighbourhoodGraph,
      boost::make_iterator_property_map(componentOfNode.begin(), boost::get(boost::vertex_index, neighbourhoodGraph)));
  std::vector<std::vector<unsigned long>> nodesInComponent(nbComponents);
  // Walking v upwards keeps each list ascending: labels 0, 1, 0 give {0, 2} and {1}.
  for (size_t v = 0; v < nbVertices; ++v) nodesInComponent[componentOfNode[v]].push_back(v);
  return nodesInComponent;
}
