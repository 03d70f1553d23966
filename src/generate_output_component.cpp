// One component of the report: BLAST+ annotation, the interactive page and the two tables.
#include <algorithm>
#include <iostream>
#include <tuple>
#include <unordered_set>
#include <boost/filesystem.hpp>
#include "ComponentPage.hpp"
#include "Utils.hpp"
#include "generate_output.hpp"
#include "global.hpp"

namespace {

// Every message of the component goes to standard error as one flushed line.
void say(const std::string& line) { std::cerr << line << std::endl; }

// The unitig a BLAST+ hit refers to: the query header is the component-local vertex index.
int unitigOfHit(const graph_t& graph, const BlastRecord& hit, const std::vector<char>& inComponent,
                int componentId) {
  // The sign is tested first, because a negative number cast to size_t would become a huge index.
  // inComponent has a slot for each vertex of the whole graph, so an index that exists but belongs
  // to another component is refused as well.
  if (hit.qseqid < 0 || static_cast<std::size_t>(hit.qseqid) >= inComponent.size() ||
      !inComponent[static_cast<std::size_t>(hit.qseqid)])
    fatalError("BLAST+ reported the query " + std::to_string(hit.qseqid) + ", which is no unitig of component " +
               std::to_string(componentId) + ": the search output does not belong to this component's query.");
  // From here on a hit is known by its unitig id, the key under which annotations are stored and
  // later fetched for each node.
  return graph[static_cast<graph_t::vertex_descriptor>(hit.qseqid)].id;
}

// The stream is closed on return, so the content has left the program's buffer before BLAST+ is
// started on a query written here.
void writeFile(const std::string& path, const std::string& content) {
  std::ofstream out;
  openFileForWriting(path, out);
  out << content;
}

}  // namespace

// The pages of a run share one copy of the web resources, made beside the first page (or by the
// index page when there is no component, so that it still finds its scripts and style sheet).
void copyWebResourcesOnce(const std::string& visualisationsFolder) {
  const std::string libCopy = visualisationsFolder + "/components/lib";
  bool libCopied;
  try {
    libCopied = boost::filesystem::exists(libCopy);
  } catch (const boost::filesystem::filesystem_error& e) {
    // exists() returns false for a path that is absent but throws when the path cannot be
    // examined, for example for lack of permission; that case ends the run with the library's
    // message.
    fatalError(e.what());
  }
  if (!libCopied) copyDirectoryRecursively(TOVRIN_lib + "/lib", libCopy);
}

// Works in a fixed order: mark the component's vertices, annotate them, write the nodes table
// while collecting the page elements, then fill the page and write the annotations table. The
// annotations must be complete before the first node is rendered, because each node's element and
// row quote them. The values in nodes are vertex indices of graph, not unitig ids.
void generate_output::generateCytoscapeOutput(const graph_t& graph, const std::vector<unsigned long>& nodes,
                                              const std::string& typeOfGraph, int componentId,
                                              const std::string& step3TmpFolder,
                                              const std::string& visualisationsFolder,
                                              const std::string& textualOutputFolder,
                                              const std::vector<int>& significantUnitigs,
                                              const PhenoCounter& allStrainsPhenoCounter,
                                              std::map<int, AnnotationRecord>& idComponentToAnnotations,
                                              int nbCores) {
  const std::string component = typeOfGraph + "_" + std::to_string(componentId);
  say("Rendering " + component + "...");

  // Points into the graph's own vertex data, in the order of nodes. The query, the nodes table and
  // the page elements all follow this order.
  std::vector<const VertexInfo*> vertices;
  vertices.reserve(nodes.size());
  // One mark per vertex of the whole graph, so that a hit or an edge end can be tested by index.
  // With 5 vertices and nodes 1 and 3 it becomes 0, 1, 0, 1, 0.
  std::vector<char> inComponent(boost::num_vertices(graph), 0);
  for (unsigned long local : nodes) {
    vertices.push_back(&graph[static_cast<graph_t::vertex_descriptor>(local)]);
    inComponent[local] = 1;
  }

  AnnotationRecord specificAnnotations;
  if (thereIsNucleotideDB || thereIsProteinDB) {
    say("Annotating...");
    const std::string query = step3TmpFolder + "/nodes_comp_" + std::to_string(componentId) + ".fasta";
    writeFile(query, componentQueryFasta(nodes, vertices));

    std::vector<BlastRecord> hits;
    if (thereIsNucleotideDB) hits = Blast::blast("blastn", query, nucleotideDBPath, nbCores);
    if (thereIsProteinDB) {
      std::vector<BlastRecord> proteinHits = Blast::blast("blastx", query, proteinDBPath, nbCores);
      // Appends, so with both databases the nucleotide hits come before the protein hits.
      hits.insert(hits.end(), proteinHits.begin(), proteinHits.end());
    }

    // Runs parallel to hits: entry i is the unitig of hit i. All hits are resolved before any is
    // recorded, so a foreign query number stops the run before an annotation is added.
    std::vector<int> hitUnitigs;
    hitUnitigs.reserve(hits.size());
    for (const BlastRecord& hit : hits) hitUnitigs.push_back(unitigOfHit(graph, hit, inComponent, componentId));
    // The address of a hit is taken only now that hits has its final size; appending afterwards
    // could move the records. at() throws if a hit lacks the tag.
    for (std::size_t i = 0; i < hits.size(); ++i)
      specificAnnotations.addAnnotation(hits[i].tags.at("specific"), hitUnitigs[i], hits[i].evalue, &hits[i]);
    // The subscript on the map creates the component's entry on its first hit, so a component
    // without hits gets none here.
    for (std::size_t i = 0; i < hits.size(); ++i)
      idComponentToAnnotations[componentId].addAnnotation(hits[i].tags.at("general"), hitUnitigs[i], hits[i].evalue,
                                                          nullptr);
    say("Annotating... - Done!");
  } else {
    say("Skipping annotation step - no DB provided");
  }

  say("Building Cytoscape graph and textual output...");
  int maxTotal = 0;
  // Needs its own pass, since the size of even the first node depends on the largest strain total
  // in the component: totals of 3, 12 and 7 give 12.
  for (const VertexInfo* v : vertices) maxTotal = std::max(maxTotal, totalStrains(v->phenoCounter));
  const std::unordered_set<int> significant(significantUnitigs.begin(), significantUnitigs.end());
  // Split once, with the same threshold as each node below, so that a node's counts can be set
  // against those of all strains.
  const PhenotypeSplit allStrains = splitPhenotypes(allStrainsPhenoCounter, phenotypeThreshold);

  const std::string tablePrefix = textualOutputFolder + "/components/" + component;
  std::string elements;
  {
    std::ofstream nodesTable;
    openFileForWriting(tablePrefix + "_nodes_info.tsv", nodesTable);
    nodesTable << NODES_TABLE_HEADER;
    for (const VertexInfo* v : vertices) {
      NodeContext context;
      context.significant = significant.count(v->id) != 0;
      context.node = splitPhenotypes(v->phenoCounter, phenotypeThreshold);
      context.allStrains = allStrains;
      context.size = nodeSize(totalStrains(v->phenoCounter), maxTotal, minSize, maxSize);
      elements += nodeElement(*v, context, specificAnnotations.getAllAnnotationsIDsFromANodeAsJSVector(v->id));
      nodesTable << nodesTableRow(componentId, *v, context,
                                  specificAnnotations.getAllAnnotationsNamesFromANodeAsText(v->id));
    }
  }

  // The subgraph holds every component: keep the edges whose two ends are in this one.
  for (auto range = boost::edges(graph); range.first != range.second; ++range.first) {
    // Source and target are vertex indices, which fit inComponent; the element itself is written
    // with unitig ids, as the node elements are. With nodes 1 and 3, an edge 1-3 is kept and an
    // edge 1-2 is dropped.
    const auto source = boost::source(*range.first, graph);
    const auto target = boost::target(*range.first, graph);
    if (inComponent[source] && inComponent[target])
      elements += edgeElement(graph[*range.first].id, graph[source].id, graph[target].id);
  }

  ComponentPageTexts texts;
  texts.elements = elements;
  texts.allAnnotations = specificAnnotations.getAnnotationIndexAsJSVector();
  texts.componentAnnotation = specificAnnotations.getJSRepresentationAnnotIdAnnotInfoGraphPage();
  texts.node2AnnotationEvalue = specificAnnotations.getJSRepresentationNodeId2AnnotationsEvalueForGraphPage();
  texts.annotation2Nodes = specificAnnotations.getJSRepresentationAnnotation2NodesForGraphPage();
  texts.extraTags = specificAnnotations.getExtraTagsAsJSVector();
  texts.phenotypeThreshold = phenotypeThreshold;
  // The pair is unpacked in order, the minimum first.
  std::tie(texts.minEstimatedEffect, texts.maxEstimatedEffect) = estimatedEffectRange(vertices);
  const std::string pageTemplate = readFileAsString((TOVRIN_lib + "/cytoscape_template.html").c_str());
  writeFile(visualisationsFolder + "/components/" + component + ".html", fillComponentPage(pageTemplate, texts));

  copyWebResourcesOnce(visualisationsFolder);

  // The extra tags found in this component's hits extend the header, so the columns can differ
  // from one component to the next.
  writeFile(tablePrefix + "_annotations_info.tsv",
            annotationsTableHeader(specificAnnotations.getExtraTagsAsText()) +
                specificAnnotations.getTextualRepresentationAnnotationInfoGraphPage(componentId));

  say("Building Cytoscape graph and textual output... - Done!");
  say("Rendering " + component + "... - Done!");
}
