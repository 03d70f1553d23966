#pragma once
// The texts of one component's interactive page and its two tables: Cytoscape node and edge
// elements, colour and size of a node, table rows and headers, and the page's placeholders.
#include <string>
#include <vector>
#include "common/PhenoCounter.hpp"
#include "step3/UnitigGraph.hpp"

// How the strains of a counter split at the phenotype threshold.
struct PhenotypeSplit {
  int pheno0 = 0;  // values <= threshold
  int pheno1 = 0;  // the other values (a NaN value counts here)
  int na = 0;      // strains without a numeric phenotype
};

PhenotypeSplit splitPhenotypes(const PhenoCounter& counter, double threshold);

// Number of strains a counter covers (values plus NA).
int totalStrains(const PhenoCounter& counter);

// "R,0,B" from the normalised weight (blue at 0, red at 1), "128,128,128" without statistics.
// All patterns of a run with one weight leave a normalised weight that is not a number; such a node
// takes the middle of the scale, "127,0,127".
std::string nodeColour(const VertexInfo& node);

// Width and height of a node: total / maxTotal of the component scaled into [minSize, maxSize].
// A component whose totals are all 0 draws every node at maxSize.
double nodeSize(int total, int maxTotal, int minSize, int maxSize);

// Everything one node element or table row shows besides the vertex itself.
struct NodeContext {
  bool significant = false;
  PhenotypeSplit node;        // the node's own counts
  PhenotypeSplit allStrains;  // the counts over all strains
  double size = 0;            // from nodeSize
};

// One Cytoscape node element, ending with "}}, ". `annotationIds` is the node's JavaScript list of
// annotation ids.
std::string nodeElement(const VertexInfo& node, const NodeContext& context, const std::string& annotationIds);

// The edges of each component in the order of the subgraph's edge list, found in one pass over that
// list: entry c holds the edges whose two ends are both among the local vertices nodesInComponent[c].
std::vector<std::vector<graph_t::edge_descriptor>> edgesOfComponents(
    const graph_t& graph, const std::vector<std::vector<unsigned long>>& nodesInComponent);

// One Cytoscape edge element between two unitigs, ending with "}}, ".
std::string edgeElement(int edgeId, int firstUnitigId, int secondUnitigId);

// Header line of the nodes table, with its line feed.
extern const char* const NODES_TABLE_HEADER;

// One row of the nodes table: 17 fields, each followed by a tab, then a line feed.
// `annotationNames` is the node's annotation names joined by "~~~".
std::string nodesTableRow(int componentId, const VertexInfo& node, const NodeContext& context,
                          const std::string& annotationNames);

// The first line of every annotations table without its extra tag columns.
extern const char* const ANNOTATIONS_TABLE_FIXED_HEADER;

// First line of the annotations table; `extraTagsText` holds a tab and the name per extra tag.
std::string annotationsTableHeader(const std::string& extraTagsText);

// The component's smallest and largest estimated effect (weight) over its nodes with statistics,
// each in fixed notation with two digits; "NA" for both when no node has statistics.
std::pair<std::string, std::string> estimatedEffectRange(const std::vector<const VertexInfo*>& nodes);

// The texts that fill the component page template.
struct ComponentPageTexts {
  std::string elements;             // node elements then edge elements
  std::string allAnnotations;       // annotation names by id
  std::string componentAnnotation;  // per annotation: id, node count, e-value, extra tag values
  std::string node2AnnotationEvalue;
  std::string annotation2Nodes;
  std::string extraTags;
  double phenotypeThreshold = 0;
  std::string minEstimatedEffect;
  std::string maxEstimatedEffect;
};

// The page template with its nine placeholders replaced, in their fixed order.
std::string fillComponentPage(std::string pageTemplate, const ComponentPageTexts& texts);

// The query of the BLAST+ searches: per local index, ">" + the index and the unitig sequence.
std::string componentQueryFasta(const std::vector<unsigned long>& localIndices,
                                const std::vector<const VertexInfo*>& nodes);
