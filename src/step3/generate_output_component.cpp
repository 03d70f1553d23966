// One component of the report: BLAST+ annotation, the interactive page and the two tables.
#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iostream>
#include <tuple>
#include <unordered_set>
#include <boost/filesystem.hpp>
#include "step3/ComponentPage.hpp"
#include "step3/WriteFailures.hpp"
#include "common/Utils.hpp"
#include "step3/generate_output.hpp"
#include "common/global.hpp"

namespace {

// Every message of the component goes to standard error as one flushed line.
void say(const std::string& line) { std::cerr << line << std::endl; }

// What the components of one run share.
struct ComponentRun {
  // Prefix of the names of the page and both tables: with "comp", component 3 gets comp_3.html.
  // createIndexFile looks the files up under names starting with comp_, so a run that ends with an
  // index page has to use that value.
  std::string typeOfGraph;
  std::string step3TmpFolder;
  std::string visualisationsFolder;
  std::string textualOutputFolder;
  std::unordered_set<int> significant;  // the significant unitig ids
  PhenotypeSplit allStrains;            // the counts over all strains
  int nbCores = 1;
  std::string pageTemplate;  // read when the first page is written
  bool pageTemplateRead = false;
  bool webResourcesCopied = false;  // lib is beside the pages
};

// Fills in what is the same for each component. The page template and the web resources are left
// to the first writeComponent, so a run without components touches neither.
ComponentRun makeComponentRun(const std::string& typeOfGraph, const std::string& step3TmpFolder,
                              const std::string& visualisationsFolder, const std::string& textualOutputFolder,
                              const std::vector<int>& significantUnitigs, const PhenoCounter& allStrainsPhenoCounter,
                              int nbCores) {
  ComponentRun run;
  run.typeOfGraph = typeOfGraph;
  run.step3TmpFolder = step3TmpFolder;
  run.visualisationsFolder = visualisationsFolder;
  run.textualOutputFolder = textualOutputFolder;
  // A set drops duplicate ids and lets each vertex be looked up without scanning the whole list
  // again.
  run.significant.insert(significantUnitigs.begin(), significantUnitigs.end());
  run.allStrains = splitPhenotypes(allStrainsPhenoCounter, phenotypeThreshold);
  run.nbCores = nbCores;
  return run;
}

// The unitig a BLAST+ hit refers to: the query header is the component-local vertex index.
// `sortedNodes` holds the component's local vertices in ascending order.
int unitigOfHit(const graph_t& graph, const BlastRecord& hit, const std::vector<unsigned long>& sortedNodes,
                int componentId) {
  // The sign is tested first because the cast would turn a negative query into a huge index. With
  // the vertices 4, 7 and 9, query 7 passes while query 8 ends the run instead of annotating a
  // unitig of another component.
  if (hit.qseqid < 0 ||
      !std::binary_search(sortedNodes.begin(), sortedNodes.end(), static_cast<unsigned long>(hit.qseqid)))
    fatalError("BLAST+ reported the query " + std::to_string(hit.qseqid) + ", which is no unitig of component " +
               std::to_string(componentId) + ": the search output does not belong to this component's query.");
  // Annotations are keyed by unitig id, not by the local vertex index that served as query name.
  return graph[static_cast<graph_t::vertex_descriptor>(hit.qseqid)].id;
}

// Annotates, then writes the page and the two tables of one component whose edges are known.
void writeComponent(const graph_t& graph, const std::vector<unsigned long>& nodes,
                    const std::vector<graph_t::edge_descriptor>& edges, int componentId, ComponentRun& run,
                    std::map<int, AnnotationRecord>& idComponentToAnnotations) {
  const std::string component = run.typeOfGraph + "_" + std::to_string(componentId);
  say("Rendering " + component + "...");

  // Pointers into the graph's own vertex data, in the order of nodes, so that entry i of both
  // lists means the same unitig. They hold only as long as the graph is not changed.
  std::vector<const VertexInfo*> vertices;
  vertices.reserve(nodes.size());
  for (unsigned long local : nodes) vertices.push_back(&graph[static_cast<graph_t::vertex_descriptor>(local)]);

  AnnotationRecord specificAnnotations;
  if (thereIsNucleotideDB || thereIsProteinDB) {
    say("Annotating...");
    const std::string query = run.step3TmpFolder + "/nodes_comp_" + std::to_string(componentId) + ".fasta";
    writeTextFile(query, componentQueryFasta(nodes, vertices));

    std::vector<BlastRecord> hits;
    if (thereIsNucleotideDB) hits = Blast::blast("blastn", query, nucleotideDBPath, run.nbCores);
    if (thereIsProteinDB) {
      std::vector<BlastRecord> proteinHits = Blast::blast("blastx", query, proteinDBPath, run.nbCores);
      // Both searches may run on the same query; nucleotide hits then come before protein hits,
      // and the annotations are added in that order.
      hits.insert(hits.end(), proteinHits.begin(), proteinHits.end());
    }

    // A sorted copy serves the binary search in unitigOfHit, while nodes keeps its order, which
    // vertices follows and which decides the order of the table rows.
    std::vector<unsigned long> sortedNodes(nodes);
    std::sort(sortedNodes.begin(), sortedNodes.end());
    std::vector<int> hitUnitigs;
    hitUnitigs.reserve(hits.size());
    // Every hit is resolved before the first one is recorded, so a foreign query stops the run
    // with no annotation added. hitUnitigs[i] belongs to hits[i] in both loops below.
    for (const BlastRecord& hit : hits) hitUnitigs.push_back(unitigOfHit(graph, hit, sortedNodes, componentId));
    for (std::size_t i = 0; i < hits.size(); ++i)
      specificAnnotations.addAnnotation(hits[i].tags.at("specific"), hitUnitigs[i], hits[i].evalue, &hits[i]);
    // The general tag goes to the record that the index page uses later. The map entry is created
    // by the first hit, so a component without hits gets none here; createIndexFile then makes an
    // empty one when it looks the id up.
    for (std::size_t i = 0; i < hits.size(); ++i)
      idComponentToAnnotations[componentId].addAnnotation(hits[i].tags.at("general"), hitUnitigs[i], hits[i].evalue,
                                                          nullptr);
    say("Annotating... - Done!");
  } else {
    say("Skipping annotation step - no DB provided");
  }

  say("Building Cytoscape graph and textual output...");
  // Largest strain total within this component alone, so node sizes are relative to it: with
  // totals 5, 20 and 10 the maximum passed to nodeSize is 20. It stays 0 for a component without
  // vertices.
  int maxTotal = 0;
  for (const VertexInfo* v : vertices) maxTotal = std::max(maxTotal, totalStrains(v->phenoCounter));

  const std::string tablePrefix = run.textualOutputFolder + "/components/" + component;
  std::string elements;
  {
    const std::string nodesTablePath = tablePrefix + "_nodes_info.tsv";
    std::ofstream nodesTable;
    openStep3File(nodesTablePath, nodesTable);
    // Keeps the errno of the failing write, since later calls may overwrite it before the file is
    // closed; 0 means that no row failed.
    int writeError = 0;
    nodesTable << NODES_TABLE_HEADER;
    for (const VertexInfo* v : vertices) {
      // The page element and the table row are built from one context, so both show the same
      // counts and significance for a unitig.
      NodeContext context;
      context.significant = run.significant.count(v->id) != 0;
      // Split at the same threshold as the counts over all strains, otherwise the two could not be
      // compared.
      context.node = splitPhenotypes(v->phenoCounter, phenotypeThreshold);
      context.allStrains = run.allStrains;
      context.size = nodeSize(totalStrains(v->phenoCounter), maxTotal, minSize, maxSize);
      elements += nodeElement(*v, context, specificAnnotations.getAllAnnotationsIDsFromANodeAsJSVector(v->id));
      nodesTable << nodesTableRow(componentId, *v, context,
                                  specificAnnotations.getAllAnnotationsNamesFromANodeAsText(v->id));
      if (!nodesTable) {  // reported by the checked close below
        writeError = errno;
        break;
      }
    }
    closeStep3File(nodesTablePath, nodesTable, writeError);
  }

  // Edges follow the nodes in the same text and name their ends by unitig id rather than by vertex
  // index.
  for (const graph_t::edge_descriptor& edge : edges)
    elements += edgeElement(graph[edge].id, graph[boost::source(edge, graph)].id, graph[boost::target(edge, graph)].id);

  ComponentPageTexts texts;
  texts.elements = std::move(elements);
  texts.allAnnotations = specificAnnotations.getAnnotationIndexAsJSVector();
  texts.componentAnnotation = specificAnnotations.getJSRepresentationAnnotIdAnnotInfoGraphPage();
  texts.node2AnnotationEvalue = specificAnnotations.getJSRepresentationNodeId2AnnotationsEvalueForGraphPage();
  texts.annotation2Nodes = specificAnnotations.getJSRepresentationAnnotation2NodesForGraphPage();
  texts.extraTags = specificAnnotations.getExtraTagsAsJSVector();
  texts.phenotypeThreshold = phenotypeThreshold;
  std::tie(texts.minEstimatedEffect, texts.maxEstimatedEffect) = estimatedEffectRange(vertices);
  // Read once per ComponentRun; later components of the same run fill the copy kept in memory.
  if (!run.pageTemplateRead) {
    run.pageTemplate = readFileAsString((TOVRIN_lib + "/cytoscape_template.html").c_str());
    run.pageTemplateRead = true;
  }
  writeTextFile(run.visualisationsFolder + "/components/" + component + ".html",
                fillComponentPage(run.pageTemplate, texts));

  if (!run.webResourcesCopied) {
    copyWebResourcesOnce(run.visualisationsFolder);
    run.webResourcesCopied = true;
  }

  // Written even when annotation was skipped, because joinAnnotationTables reads one such table
  // for each component id.
  writeTextFile(tablePrefix + "_annotations_info.tsv",
                annotationsTableHeader(specificAnnotations.getExtraTagsAsText()) +
                    specificAnnotations.getTextualRepresentationAnnotationInfoGraphPage(componentId));

  say("Building Cytoscape graph and textual output... - Done!");
  say("Rendering " + component + "... - Done!");
}

}  // namespace

void writeTextFile(const std::string& path, const std::string& content) {
  std::ofstream out;
  openStep3File(path, out);
  // Clears any older error, so that the value passed on below comes from this write. Short content
  // may stay in the stream's buffer and fail only on closing, which is why the close is checked
  // too.
  errno = 0;
  out << content;
  closeStep3File(path, out, out ? 0 : errno);
}

// The pages of a run share one copy of the web resources, made beside the first page (or by the
// index page when there is no component, so that it still finds its scripts and style sheet).
void copyWebResourcesOnce(const std::string& visualisationsFolder) {
  const std::string libCopy = visualisationsFolder + "/components/lib";
  bool libCopied;
  try {
    // A missing folder simply gives false; the exception stands for a path that could not be
    // examined, for instance for lack of permission.
    libCopied = boost::filesystem::exists(libCopy);
  } catch (const boost::filesystem::filesystem_error& e) {
    fatalError(e.what());
  }
  // Only the presence of the folder counts, not its content, so a lib that is already there is
  // used as it stands.
  if (!libCopied) copyDirectoryRecursively(TOVRIN_lib + "/lib", libCopy, stopIfWriteFoundNoRoom);
}

void generate_output::generateCytoscapeOutput(const graph_t& graph, const std::vector<unsigned long>& nodes,
                                              const std::string& typeOfGraph, int componentId,
                                              const std::string& step3TmpFolder,
                                              const std::string& visualisationsFolder,
                                              const std::string& textualOutputFolder,
                                              const std::vector<int>& significantUnitigs,
                                              const PhenoCounter& allStrainsPhenoCounter,
                                              std::map<int, AnnotationRecord>& idComponentToAnnotations,
                                              int nbCores) {
  // Each call builds its own shared state, so the template is read and the significant set filled
  // again every time; generateAllCytoscapeOutputs avoids this for many components.
  ComponentRun run = makeComponentRun(typeOfGraph, step3TmpFolder, visualisationsFolder, textualOutputFolder,
                                      significantUnitigs, allStrainsPhenoCounter, nbCores);
  // A list of one component goes in, so front() is its edge list. The returned list lives until
  // the end of this statement, which covers the whole writeComponent call.
  writeComponent(graph, nodes, edgesOfComponents(graph, {nodes}).front(), componentId, run, idComponentToAnnotations);
}

void generate_output::generateAllCytoscapeOutputs(
    const graph_t& graph, const std::vector<std::vector<unsigned long>>& nodesInComponent,
    const std::string& typeOfGraph, const std::string& step3TmpFolder, const std::string& visualisationsFolder,
    const std::string& textualOutputFolder, const std::vector<int>& significantUnitigs,
    const PhenoCounter& allStrainsPhenoCounter, std::map<int, AnnotationRecord>& idComponentToAnnotations,
    int nbCores) {
  // One object serves the whole loop, and writeComponent changes it (template, flags), so
  // components cannot be handed to several threads as they are; nbCores goes to the BLAST+
  // searches instead.
  ComponentRun run = makeComponentRun(typeOfGraph, step3TmpFolder, visualisationsFolder, textualOutputFolder,
                                      significantUnitigs, allStrainsPhenoCounter, nbCores);
  const std::vector<std::vector<graph_t::edge_descriptor>> edges = edgesOfComponents(graph, nodesInComponent);
  // The position in nodesInComponent is the component id: it selects the edges, names the files
  // and keys the annotations, and createIndexFile relies on the same numbering.
  for (std::size_t c = 0; c < nodesInComponent.size(); ++c)
    writeComponent(graph, nodesInComponent[c], edges[c], static_cast<int>(c), run, idComponentToAnnotations);
}
