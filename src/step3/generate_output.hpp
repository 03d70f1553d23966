#pragma once
#include <map>
#include <string>
#include <vector>
#include <gatb/gatb_core.hpp>
#include "step3/Blast.hpp"  // AnnotationRecord, BlastRecord
#include "common/PatternFromStats.hpp"
#include "common/PhenoCounter.hpp"
#include "step3/UnitigGraph.hpp"

// Copies the support folder's lib/ to <visualisations>/components/lib unless it is there already.
void copyWebResourcesOnce(const std::string& visualisationsFolder);

// Writes a whole text file; a file that cannot be opened, written or closed ends the run
// (openStep3File, closeStep3File: a full disk, or "Error opening file <path>", "Error writing file
// <path>" with a path of the report named at its final place).
void writeTextFile(const std::string& path, const std::string& content);

// Step 3: selects the significant unitigs, collects their neighbourhoods in the unitig graph,
// annotates each connected component and writes its page, tables and preview, then the index page.
class generate_output : public gatb::core::tools::misc::impl::Tool {
 public:
  generate_output();
  // Ends the process with status 1 when the library yields no result (help, version, bad options).
  gatb::core::tools::misc::IProperties* run(int argc, char* argv[]) override;
  void execute() override;

  // Annotates one component and writes its page and its two tables.
  void generateCytoscapeOutput(const graph_t& graph, const std::vector<unsigned long>& nodes,
                               const std::string& typeOfGraph, int componentId,
                               const std::string& step3TmpFolder, const std::string& visualisationsFolder,
                               const std::string& textualOutputFolder,
                               const std::vector<int>& significantUnitigs,
                               const PhenoCounter& allStrainsPhenoCounter,
                               std::map<int, AnnotationRecord>& idComponentToAnnotations, int nbCores);

  // generateCytoscapeOutput for every component in ascending id. What the components share (the
  // significant unitigs, the page template, the edges of each component) is found once, so the
  // work grows with the number of unitigs and edges of the subgraph, not with their product.
  void generateAllCytoscapeOutputs(const graph_t& graph, const std::vector<std::vector<unsigned long>>& nodesInComponent,
                                   const std::string& typeOfGraph, const std::string& step3TmpFolder,
                                   const std::string& visualisationsFolder, const std::string& textualOutputFolder,
                                   const std::vector<int>& significantUnitigs,
                                   const PhenoCounter& allStrainsPhenoCounter,
                                   std::map<int, AnnotationRecord>& idComponentToAnnotations, int nbCores);

  // Renders the previews, writes index.html and the joined tables.
  void createIndexFile(int numberOfComponents, const std::string& visualisationsFolder,
                       const std::string& textualOutputFolder, const std::string& step2Folder,
                       const std::vector<std::vector<unsigned long>>& nodesInComponent,
                       const graph_t& graph, std::map<int, AnnotationRecord>& idComponentToAnnotations,
                       const std::vector<const PatternFromStats*>& unitigToPatternStats,
                       const std::vector<int>& significantUnitigs, int nbCores);

  // Joins the files named by `filePattern` (one "%d") for 0..n-1 into `outputFile`: the first
  // file's header once, then every file's other non-empty lines.
  void concatenateAllFiles(const std::string& filePattern, int n, const std::string& outputFile);

  // Joins the annotations tables named by `filePattern` for 0..n-1 into `outputFile`. Components
  // carry different extra tags, so the joined table has one column per extra tag of any of them,
  // in byte order, and a row gets an empty cell under each tag its own table lacks.
  void joinAnnotationTables(const std::string& filePattern, int n, const std::string& outputFile);
};
