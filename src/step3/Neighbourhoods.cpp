#include "step3/Neighbourhoods.hpp"
#include <limits>
#include <boost/graph/breadth_first_search.hpp>
#include <boost/graph/connected_components.hpp>
#include <boost/graph/detail/d_ary_heap.hpp>
#include <boost/property_map/property_map.hpp>

namespace {

constexpr int kUnreached = std::numeric_limits<int>::max();

// The distance map of a search: the shared distance vector, remembering every vertex whose
// distance the search sets so that the next search can reset just those.
struct ReachedDistanceMap {
  using key_type = unsigned long;
  using value_type = int;
  using reference = int&;
  using category = boost::read_write_property_map_tag;
  std::vector<int>* distances;
  std::vector<unsigned long>* reached;
};

int get(const ReachedDistanceMap& map, unsigned long v) { return (*map.distances)[v]; }

void put(const ReachedDistanceMap& map, unsigned long v, int distance) {
  int& current = (*map.distances)[v];
  if (current == kUnreached) map.reached->push_back(v);
  current = distance;
}

}  // namespace

NeighbourhoodSearch::NeighbourhoodSearch(const graph_t& unitigGraph)
    : graph_(unitigGraph),
      distances_(boost::num_vertices(unitigGraph), kUnreached),
      colours_(boost::num_vertices(unitigGraph), boost::white_color),
      indexInHeap_(boost::num_vertices(unitigGraph), 0) {}

void NeighbourhoodSearch::collect(int source, int maxDistance, std::set<unsigned long>& neighbourhood) {
  for (unsigned long v : reached_) {
    distances_[v] = kUnreached;
    colours_[v] = boost::white_color;
  }
  reached_.clear();
  const unsigned long start = static_cast<unsigned long>(source);
  distances_[start] = 0;
  reached_.push_back(start);

  StopWhenVeryDistantFromSourceDijkstraVisitor visitor;
  visitor.distances = &distances_;
  visitor.maxDistance = maxDistance;
  visitor.nodesInNeighbourhood = &neighbourhood;

  // Dijkstra's shortest paths as the library composes it (a 4-ary heap driving a breadth-first
  // visit), given tables that outlive the search: the library's own entry points allocate and
  // fill tables over all vertices on every call. Edge lengths are 1, added with saturation.
  const auto indexMap = boost::get(boost::vertex_index, graph_);
  const auto weightMap = boost::get(&EdgeInfo::weight, graph_);
  const ReachedDistanceMap distanceMap{&distances_, &reached_};
  const auto colourMap = boost::make_iterator_property_map(colours_.begin(), indexMap);
  const auto heapIndexMap = boost::make_iterator_property_map(indexInHeap_.begin(), indexMap);
  using Queue = boost::d_ary_heap_indirect<unsigned long, 4, decltype(heapIndexMap), ReachedDistanceMap, std::less<int>>;
  Queue queue(distanceMap, heapIndexMap, std::less<int>());
  boost::detail::dijkstra_bfs_visitor<StopWhenVeryDistantFromSourceDijkstraVisitor, Queue, decltype(weightMap),
                                      boost::dummy_property_map, ReachedDistanceMap, boost::closed_plus<int>,
                                      std::less<int>>
      dijkstraVisitor(visitor, queue, weightMap, boost::dummy_property_map(), distanceMap, boost::closed_plus<int>(),
                      std::less<int>(), 0);
  try {
    boost::breadth_first_visit(graph_, &start, &start + 1, queue, dijkstraVisitor, colourMap);
  } catch (TooDistant&) {
    // The radius is reached: everything within it has been recorded.
  }
}

std::set<unsigned long> collectAllNeighbourhoods(const graph_t& unitigGraph, const std::vector<int>& significantUnitigs,
                                                 int maxDistance,
                                                 std::map<int, std::set<unsigned long>>& unitigToNeighbourhood) {
  NeighbourhoodSearch search(unitigGraph);
  std::set<unsigned long> nodesInAllNeighbourhoods;
  for (int unitig : significantUnitigs) {
    std::set<unsigned long>& neighbourhood = unitigToNeighbourhood[unitig];
    search.collect(unitig, maxDistance, neighbourhood);
    nodesInAllNeighbourhoods.insert(neighbourhood.begin(), neighbourhood.end());
  }
  return nodesInAllNeighbourhoods;
}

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
  for (size_t v = 0; v < nbVertices; ++v) nodesInComponent[componentOfNode[v]].push_back(v);
  return nodesInComponent;
}
