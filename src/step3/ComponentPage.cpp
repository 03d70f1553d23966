/*
 * Turns the nodes, edges and statistics of one component into the texts of its interactive page
 * and the rows of its nodes table. The counts and the size of a node travel in a NodeContext that
 * nodeElement and nodesTableRow both read, so page and table agree on a node's figures. The
 * finished texts are gathered in a ComponentPageTexts, from which fillComponentPage fills the
 * template.
 */
#include "step3/ComponentPage.hpp"
#include <cmath>
#include "step3/ReportText.hpp"

namespace {

const char* yesNo(bool value) { return value ? "Yes" : "No"; }

// A statistic of the node, or "NA" when its pattern has none.
std::string statistic(const VertexInfo& node, long double value) {
  return node.hasStats ? formatScientific(value) : std::string("NA");
}

std::string count(int part, int whole) { return std::to_string(part) + "/" + std::to_string(whole); }

}  // namespace

PhenotypeSplit splitPhenotypes(const PhenoCounter& counter, double threshold) {
  PhenotypeSplit split;
  for (double value : counter.phenotypes)
    if (value <= threshold) ++split.pheno0;
  // Taken as the remainder, so pheno0 + pheno1 is the number of values whatever they hold. With
  // threshold 0.5, the values 0, 0.5 and 1 give pheno0 = 2 and pheno1 = 1.
  split.pheno1 = static_cast<int>(counter.phenotypes.size()) - split.pheno0;
  split.na = counter.NA;
  return split;
}

int totalStrains(const PhenoCounter& counter) { return static_cast<int>(counter.phenotypes.size()) + counter.NA; }

std::string nodeColour(const VertexInfo& node) {
  if (!node.hasStats) return "128,128,128";
  long double weight = node.normalizedWeight;
  // Converting a value that is not a number to int is undefined, so it is replaced before the
  // casts below.
  if (std::isnan(weight)) weight = 0.5L;
  // The casts cut off the fraction: weight 0.25 gives 63.75 and 191.25, hence "63,0,191". The
  // weight has to lie in [0, 1] for both parts to stay within 0 to 255.
  const int red = static_cast<int>(weight * 255.0f);
  const int blue = static_cast<int>((1 - weight) * 255.0f);
  return std::to_string(red) + ",0," + std::to_string(blue);
}

double nodeSize(int total, int maxTotal, int minSize, int maxSize) {
  if (maxTotal == 0) return maxSize;
  // Without the casts this would be an integer division, giving 0 for every total below maxTotal.
  // A total of 5 out of 20 with sizes 20 to 100 gives 0.25 * 80 + 20 = 40.
  return static_cast<double>(total) / static_cast<double>(maxTotal) * (maxSize - minSize) + minSize;
}

std::string nodeElement(const VertexInfo& node, const NodeContext& context, const std::string& annotationIds) {
  const std::string colour = nodeColour(node);
  const std::string size = formatScientific(context.size);
  std::string e;
  e += "{data: {id: 'n" + std::to_string(node.id);
  e += "', name: '" + node.name;
  e += "', sequenceLength: '" + std::to_string(node.name.size());
  e += "', info: '" + std::to_string(node.id);
  e += "', total: '" + std::to_string(totalStrains(node.phenoCounter));
  e += "', annotations: " + annotationIds;
  e += ", pheno0: '" + count(context.node.pheno0, context.allStrains.pheno0);
  e += "', pheno1: '" + count(context.node.pheno1, context.allStrains.pheno1);
  e += "', NA: '" + count(context.node.na, context.allStrains.na);
  e += std::string("', significant: '") + yesNo(context.significant);
  e += "', pValue: '" + statistic(node, node.pValue);
  e += "', qValue: '" + statistic(node, node.qValue);
  e += "', weight: '" + statistic(node, node.weight);
  e += "', waldStatistic: '" + (node.hasStats ? node.waldStatistic : std::string("NA"));
  e += "', background_color: rgbToHex(" + colour + ")";
  e += ", width: " + size;
  e += ", height: " + size;
  e += std::string(", transparency: ") + (context.significant ? "255" : "76");
  e += "}, style: {'background-color': rgbToHex(" + colour + ")";
  e += ", 'width': " + size;
  e += ", 'height': " + size;
  // A significant node gets no opacity entry. 0.3 is about 76 / 255, the transparency given in the
  // data above.
  if (!context.significant) e += ", 'background-opacity': 0.3";
  e += "}}, ";
  return e;
}

std::vector<std::vector<graph_t::edge_descriptor>> edgesOfComponents(
    const graph_t& graph, const std::vector<std::vector<unsigned long>>& nodesInComponent) {
  // One lookup by vertex lets a single pass over the edges do. Every listed index must be below
  // the graph's vertex count, since it is used unchecked; a vertex in no list keeps -1.
  std::vector<int> componentOf(boost::num_vertices(graph), -1);
  for (std::size_t c = 0; c < nodesInComponent.size(); ++c)
    for (unsigned long local : nodesInComponent[c]) componentOf[local] = static_cast<int>(c);
  std::vector<std::vector<graph_t::edge_descriptor>> edges(nodesInComponent.size());
  for (auto range = boost::edges(graph); range.first != range.second; ++range.first) {
    const int component = componentOf[boost::source(*range.first, graph)];
    // Two unlisted ends would both be -1 and compare equal; the first test keeps that -1 from
    // being used as an index. An edge between two components goes into neither.
    if (component >= 0 && component == componentOf[boost::target(*range.first, graph)])
      edges[static_cast<std::size_t>(component)].push_back(*range.first);
  }
  return edges;
}

// The ends must carry the "n" prefix that nodeElement gives its ids, while "e" keeps an edge from
// sharing an id with the node of the same number.
std::string edgeElement(int edgeId, int firstUnitigId, int secondUnitigId) {
  return "{data: {id: 'e" + std::to_string(edgeId) + "', source: 'n" + std::to_string(firstUnitigId) +
         "', target: 'n" + std::to_string(secondUnitigId) + "'}}, ";
}

const char* const NODES_TABLE_HEADER =
    "CompId\tNodeId\tAlleleFreq\tPheno0Count\tPheno0TotalCount\tPheno1Count\tPheno1TotalCount\tNACount\t"
    "NATotalCount\tSignificant?\tp-value\tq-Value\tEstEffect\tWaldStat\tSequence\tSequenceLength\t"
    "Annotations(sep=~~~)\n";

std::string nodesTableRow(int componentId, const VertexInfo& node, const NodeContext& context,
                          const std::string& annotationNames) {
  // Same order as NODES_TABLE_HEADER, so a column has to be added, moved or dropped in both.
  const std::vector<std::string> fields = {
      std::to_string(componentId),
      "n" + std::to_string(node.id),
      std::to_string(totalStrains(node.phenoCounter)),
      std::to_string(context.node.pheno0),
      std::to_string(context.allStrains.pheno0),
      std::to_string(context.node.pheno1),
      std::to_string(context.allStrains.pheno1),
      std::to_string(context.node.na),
      std::to_string(context.allStrains.na),
      yesNo(context.significant),
      statistic(node, node.pValue),
      statistic(node, node.qValue),
      statistic(node, node.weight),
      node.hasStats ? node.waldStatistic : std::string("NA"),
      node.name,
      std::to_string(node.name.size()),
      annotationNames,
  };
  std::string row;
  for (const std::string& field : fields) row += field + "\t";
  return row + "\n";
}

// annotationTableExtraTags recognises a table by this exact text, and kFixedAnnotationColumns must
// equal its number of columns.
const char* const ANNOTATIONS_TABLE_FIXED_HEADER = "CompId\tAnnotation\tNumberOfNodes\tEValue";

std::string annotationsTableHeader(const std::string& extraTagsText) {
  return ANNOTATIONS_TABLE_FIXED_HEADER + extraTagsText + "\n";
}

std::pair<std::string, std::string> estimatedEffectRange(const std::vector<const VertexInfo*>& nodes) {
  bool any = false;
  long double smallest = 0, largest = 0;
  for (const VertexInfo* node : nodes) {
    if (!node->hasStats) continue;
    // The flag makes the first node with statistics set both bounds; otherwise the starting 0
    // would pass for a weight, and 1.5 and 3 would give 0 as the smallest.
    if (!any || node->weight < smallest) smallest = node->weight;
    if (!any || node->weight > largest) largest = node->weight;
    any = true;
  }
  if (!any) return {"NA", "NA"};
  return {formatFixed2(smallest), formatFixed2(largest)};
}

std::string fillComponentPage(std::string pageTemplate, const ComponentPageTexts& texts) {
  fillPlaceholders(pageTemplate, {
                                     {"<elementsTag>", texts.elements},
                                     {"<allAnnotationsTag>", texts.allAnnotations},
                                     {"<componentAnnotationTag>", texts.componentAnnotation},
                                     {"<node2AnnotationEvalueTag>", texts.node2AnnotationEvalue},
                                     {"<annotation2NodesParTag>", texts.annotation2Nodes},
                                     {"<extraTagsPar>", texts.extraTags},
                                     {"<phenotypeThreshold>", formatFixed2(texts.phenotypeThreshold)},
                                     {"<minEstimatedEffect>", texts.minEstimatedEffect},
                                     {"<maxEstimatedEffect>", texts.maxEstimatedEffect},
                                 });
  return pageTemplate;
}

std::string componentQueryFasta(const std::vector<unsigned long>& localIndices,
                                const std::vector<const VertexInfo*>& nodes) {
  std::string fasta;
  // nodes[i] belongs to localIndices[i], so both lists need the same order. The index in the
  // header comes back as the qseqid of a hit, which BlastRecord reads as an int.
  for (std::size_t i = 0; i < localIndices.size(); ++i)
    fasta += ">" + std::to_string(localIndices[i]) + "\n" + nodes[i]->name + "\n";
  return fasta;
}
