#pragma once
// Small helpers of the report tests: a temporary folder, whole-file reading and writing, and a unitig
// graph with its neighbourhood subgraph built the way the report step builds it.
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <utility>
#include <vector>
#include <boost/filesystem.hpp>
#include "step3/UnitigGraph.hpp"

namespace report_test {

class TempFolder {
 public:
  TempFolder() {
    char name[] = "/tmp/tovrin_report_XXXXXX";
    path_ = mkdtemp(name);
  }
  ~TempFolder() {
    if (std::getenv("TOVRIN_KEEP_TMP") == nullptr) boost::filesystem::remove_all(path_);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline void writeText(const std::string& path, const std::string& content) {
  boost::filesystem::create_directories(boost::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

inline std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

inline bool exists(const std::string& path) { return boost::filesystem::exists(path); }

// A unitig graph of `nbUnitigs` vertices with the given edges (ids in the given order) and its
// child holding the given unitigs, added in ascending order.
struct TestGraphs {
  graph_t root;
  graph_t* neighbourhood = nullptr;

  TestGraphs(int nbUnitigs, std::initializer_list<std::pair<int, int>> edges, std::vector<unsigned long> kept)
      : root(static_cast<graph_t::vertices_size_type>(nbUnitigs)) {
    for (int v = 0; v < nbUnitigs; ++v) {
      root[static_cast<graph_t::vertex_descriptor>(v)].id = v;
      root[static_cast<graph_t::vertex_descriptor>(v)].strand = 'F';
    }
    int edgeId = 0;
    for (const auto& e : edges) {
      auto added = boost::add_edge(static_cast<graph_t::vertex_descriptor>(e.first),
                                   static_cast<graph_t::vertex_descriptor>(e.second), root);
      if (added.second) root[added.first].id = edgeId++;
    }
    neighbourhood = &root.create_subgraph();
    for (unsigned long v : kept) boost::add_vertex(static_cast<graph_t::vertex_descriptor>(v), *neighbourhood);
  }

  VertexInfo& unitig(int id) { return root[static_cast<graph_t::vertex_descriptor>(id)]; }
};

inline PhenoCounter counter(std::vector<double> values, int na) {
  PhenoCounter c;
  c.phenotypes = std::move(values);
  c.NA = na;
  return c;
}

inline void setStats(VertexInfo& v, long double p, long double q, long double weight, long double normalizedWeight,
                     const std::string& wald) {
  v.pValue = p;
  v.qValue = q;
  v.weight = weight;
  v.normalizedWeight = normalizedWeight;
  v.waldStatistic = wald;
  v.hasStats = true;
}

}  // namespace report_test
