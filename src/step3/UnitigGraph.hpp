#pragma once
// The in-memory unitig graph of the report step: one vertex per unitig with its statistics and
// phenotype counts, undirected de-duplicated edges, and child subgraphs for the neighbourhoods.
#include <istream>
#include <string>
#include <vector>
#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/subgraph.hpp>
#include "common/PatternFromStats.hpp"
#include "common/PhenoCounter.hpp"

struct VertexInfo {
  std::string name;  // the unitig's sequence
  int id = 0;        // the unitig id
  char strand = 'F';
  PhenoCounter phenoCounter;
  long double pValue = 0;
  long double qValue = 0;
  long double weight = 0;            // pattern weight times the unitig's weight correction
  long double normalizedWeight = 0;  // pattern's normalised weight, or 1 minus it when the row was inverted
  std::string waldStatistic;
  bool hasStats = false;
};

struct EdgeInfo {
  int id = 0;      // running number in the order edges were accepted
  int weight = 1;  // edge length for the neighbourhood search
};

using VertexProperty = boost::property<boost::vertex_index_t, unsigned long, VertexInfo>;
using EdgeProperty = boost::property<boost::edge_index_t, unsigned long, EdgeInfo>;
using graph_t = boost::subgraph<boost::adjacency_list<boost::setS, boost::vecS, boost::undirectedS,
                                                      VertexProperty, EdgeProperty, boost::no_property,
                                                      boost::listS>>;

// Sets the statistics of a vertex from its pattern's record (null: no statistics) and the unitig's
// weight correction: a -1 correction negates the weight and mirrors the normalised weight.
void setVertexStatistics(VertexInfo& vertex, const PatternFromStats* stats, int weightCorrection);

// Fills the vertices of `graph` (which has one vertex per unitig) from graph.nodes: record i must be
// the unitig i. The phenotype counters are moved out of `unitigs2PhenoCounter` into the vertices.
// Throws InputFileError (Step1Files.hpp) naming `path` when the records do not match the vertices.
void loadUnitigVertices(graph_t& graph, std::istream& nodes, const std::string& path,
                        const std::vector<const PatternFromStats*>& unitigToPatternStats,
                        const std::vector<int>& weightCorrection, std::vector<PhenoCounter>& unitigs2PhenoCounter);

// Adds the edges of graph.edges.dbg: one undirected edge per pair of unitigs, numbered in the order
// of acceptance; repeated pairs (either direction, any label) are dropped. Throws InputFileError
// naming `path` for a line that is not "<id> <id> <label>", a cut last line, or an end point that
// is not a unitig id.
void loadUnitigEdges(graph_t& graph, std::istream& edges, const std::string& path);
