/*
 * Fills a graph that the caller has already sized to one vertex per unitig, first its vertices
 * from the node records and then its edges from the edge lines. Position, unitig id and vertex
 * number are one and the same value, which is what lets the statistics, weight corrections and
 * phenotype counters be looked up by id. Both loaders throw at the first line that does not fit,
 * leaving the graph partly filled, so a caller that catches the error must not go on with it.
 */
#include "step3/UnitigGraph.hpp"
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include "common/Step1Files.hpp"

namespace {

// One line of graph.edges.dbg: two whole integers and a label, separated by blanks or tabs.
bool parseEdgeLine(const std::string& line, long long& from, long long& to) {
  const char* p = line.c_str();
  const char* const end = p + line.size();
  const auto blank = [&](const char* c) { return c < end && std::isspace(static_cast<unsigned char>(*c)); };
  for (long long* value : {&from, &to}) {
    while (blank(p)) ++p;
    // A digit is required right after the optional sign, so strtoll has something to convert: a
    // lone "-" or a word is refused here.
    const char* digits = p < end && (*p == '+' || *p == '-') ? p + 1 : p;
    if (digits >= end || !std::isdigit(static_cast<unsigned char>(*digits))) return false;
    errno = 0;
    char* stop = nullptr;
    *value = std::strtoll(p, &stop, 10);
    // The number must be followed by a blank, which refuses "12x" and also a line that ends right
    // after a number. ERANGE catches values beyond long long.
    if (errno == ERANGE || !blank(stop)) return false;
    p = stop;
  }
  while (blank(p)) ++p;
  if (p == end) return false;  // no label
  while (p < end && !blank(p)) ++p;
  while (blank(p)) ++p;
  // Anything after the label except blanks makes the line invalid.
  return p == end;
}

}  // namespace

void setVertexStatistics(VertexInfo& vertex, const PatternFromStats* stats, int weightCorrection) {
  if (stats == nullptr) {
    vertex.pValue = vertex.qValue = vertex.weight = vertex.normalizedWeight = 0;
    vertex.waldStatistic.clear();
    vertex.hasStats = false;
    return;
  }
  vertex.pValue = stats->pValue;
  vertex.qValue = stats->qValue;
  vertex.weight = static_cast<long double>(weightCorrection) * stats->weight;
  // With a correction of -1, a pattern weight of 2.5 becomes -2.5 and a normalised weight of 0.3
  // becomes 0.7.
  vertex.normalizedWeight = weightCorrection == 1 ? stats->normalizedWeight : 1 - stats->normalizedWeight;
  vertex.waldStatistic = stats->waldStatistic;
  vertex.hasStats = true;
}

void loadUnitigVertices(graph_t& graph, std::istream& nodes, const std::string& path,
                        const std::vector<const PatternFromStats*>& unitigToPatternStats,
                        const std::vector<int>& weightCorrection, std::vector<PhenoCounter>& unitigs2PhenoCounter) {
  const long long nbContigs = static_cast<long long>(boost::num_vertices(graph));
  long long index = 0;
  long long id;
  std::string sequence;
  while (nodes >> id >> sequence) {
    // Checked before the record is stored, since the graph and the vectors have no element at this
    // index.
    if (index >= nbContigs)
      throw InputFileError("Error reading " + path + ": it holds more records than its " + countOf(nbContigs, "line end") +
                           "; every unitig must be on a line of its own, ended by a line end." +
                           STEP_FILES_MISMATCH_ADVICE);
    if (id != index)
      throw InputFileError("Error reading " + path + ": record " + std::to_string(index + 1) + " holds the unitig id " +
                           std::to_string(id) + " where the id " + std::to_string(index) + " is expected." +
                           STEP_FILES_MISMATCH_ADVICE);
    VertexInfo& vertex = graph[static_cast<unsigned long>(index)];
    vertex.name = std::move(sequence);
    vertex.id = static_cast<int>(id);
    vertex.strand = 'F';
    // Leaves the caller's counter moved from, so that vector is of no further use after loading.
    vertex.phenoCounter = std::move(unitigs2PhenoCounter[id]);
    setVertexStatistics(vertex, unitigToPatternStats[id], weightCorrection[id]);
    ++index;
  }
  if (index != nbContigs)
    throw InputFileError("Error reading " + path + ": only its first " + countOf(index, "record") +
                         " could be read, but it has " + countOf(nbContigs, "line") + "; every line must hold a unitig id and its sequence." + STEP_FILES_MISMATCH_ADVICE);
}

void loadUnitigEdges(graph_t& graph, std::istream& edges, const std::string& path) {
  const int nbContigs = static_cast<int>(boost::num_vertices(graph));
  int accepted = 0;
  StepFileLines lines(edges, path);
  std::string line;
  while (lines.next(line)) {
    long long from, to;
    if (!parseEdgeLine(line, from, to)) lines.refuse("an edge (two unitig ids and a label)", line);
    // Checked while still signed: the casts below would turn -1 into a huge vertex number.
    for (long long end : {from, to})
      if (end < 0 || end >= nbContigs) throw InputFileError(unitigIdOutOfRangeMessage(path, end, nbContigs));
    auto added = boost::add_edge(static_cast<unsigned long>(from), static_cast<unsigned long>(to), graph);
    // The setS edge lists refuse a parallel edge, so after "3 5 A" a line "5 3 B" adds nothing.
    // The counter advances only for accepted edges, which keeps the edge ids free of gaps.
    if (!added.second) continue;
    EdgeInfo& edge = graph[added.first];
    edge.id = accepted++;
    edge.weight = 1;
  }
}
