/*
 * Runs the report step: it reads the results of Steps 1 and 2, selects the significant unitigs,
 * builds the unitig graph, and writes pages and tables for the neighbourhoods around those
 * unitigs. The graph is the shared state: the loaders fill it, the neighbourhood search reduces it
 * to a subgraph, and the page and index writers read that subgraph by component. Everything goes
 * into a new report folder that takes the place of the earlier report at the very end, so the
 * order of the steps in execute matters. Input that does not fit together ends the run before any
 * page is made.
 */
#include "step3/generate_output.hpp"
#include <fstream>
#include <iostream>
#include <boost/filesystem.hpp>
#include <boost/variant.hpp>
#include "step3/Neighbourhoods.hpp"
#include "step3/WriteFailures.hpp"
#include "common/CounterArchive.hpp"
#include "common/OutputPath.hpp"
#include "common/ReportFolders.hpp"
#include "common/SFF.hpp"
#include "common/Step1Files.hpp"
#include "common/ToolFrame.hpp"
#include "common/Utils.hpp"
#include "common/global.hpp"

generate_output::generate_output() : Tool("generate_output") { populateParser(this); }

gatb::core::tools::misc::IProperties* generate_output::run(int argc, char* argv[]) { return runToolOrExit(*this, argc, argv); }

namespace {

// Goes to standard output, while the progress messages go to standard error, so the two can be
// redirected separately.
void printClosingBox(const std::string& visualisationsFolder) {
  const std::string stars(78, '*');
  std::cout << "\n\n" << stars << "\n"
            << "We are done. The output can be found at " << visualisationsFolder << "/index.html\n"
            << stars << "\n\n"
            << std::flush;
}

}  // namespace

void generate_output::execute() {
  // Comes before the parameters are read, as the code below uses their values without further
  // checks.
  checkParametersGenerateOutput(this);

  const int maxDistance = static_cast<int>(getInput()->getInt(STR_MAX_NEIGHBOURHOOD));
  const std::string outputFolder = outputFolderOfRun(getInput()->getStr(STR_OUTPUT));
  const int nbCores = static_cast<int>(getInput()->getInt(STR_NBCORES));
  const std::string step1Folder = outputFolder + "/step1";
  const std::string step2Folder = outputFolder + "/step2";
  const std::string step3Folder = outputFolder + "/step3";
  const std::string tmpFolder = step3Folder + "/tmp";
  // The report is written beside the earlier one, which it replaces once complete.
  const std::string visualisationsFolder = newReportFolder(outputFolder) + "/visualisations";
  const std::string textualFolder = newReportFolder(outputFolder) + "/textualOutput";

  const std::string nodesPath = step1Folder + "/graph.nodes";
  const std::string edgesPath = step1Folder + "/graph.edges.dbg";
  const std::string unitigToPatternPath = step1Folder + "/gemma_input.unitig_to_pattern.binary";
  const std::string weightCorrectionPath = step1Folder + "/weight_correction";
  const std::string uniqueRowsPath = step1Folder + "/bugwas_input.unique_rows_to_all_rows.binary";
  const std::string unitigs2PhenoCounterPath = step1Folder + "/unitigs2PhenoCounter";
  const std::string phenoCounterPath = step1Folder + "/phenoCounter";
  const std::string significantUnitigsPath = step3Folder + "/significant_unitigs.txt";

  // This count is the yardstick for the other inputs: it sizes the graph and is handed to the
  // readers as the number of unitigs or the bound of their ids.
  const int nbContigs = getNbLinesInFile(nodesPath);

  // Everything the Step-1 and Step-2 files must agree on is checked while they are read.
  std::vector<PatternFromStats> allPatterns;
  // These pointers come from an index over allPatterns, and createIndexFile still uses them after
  // the try block. allPatterns must therefore live as long and must not be resized or reordered
  // once indexed.
  std::vector<const PatternFromStats*> unitigToPatternStats;
  std::vector<int> significantUnitigs;
  graph_t unitigGraph(nbContigs);
  PhenoCounter allStrainsPhenoCounter;
  try {
    {
      std::ifstream in;
      openFileForReading(nodesPath, in);
      // The unitig count rests on line ends, so a last record without one would be left out of it.
      // Checking this first gives a clear message instead of a mismatch further on.
      checkNodesFileEndsWithLineEnd(in, nodesPath);
    }
    std::cerr << "[Getting the significant unitigs from the patterns...]" << std::endl;
    allPatterns = PatternFromStats::readFile(step2Folder + "/patterns.txt", true);
    const std::map<int, const PatternFromStats*> patternIdToStats = indexPatternsById(allPatterns);
    {
      std::ifstream in;
      openFileForReading(unitigToPatternPath, in);
      unitigToPatternStats = readUnitigToPatternStats(in, unitigToPatternPath, nbContigs, patternIdToStats);
    }
    std::vector<int> weightCorrection;
    {
      std::ifstream in;
      openFileForReading(weightCorrectionPath, in);
      weightCorrection = readWeightCorrection(in, weightCorrectionPath, nbContigs);
    }

    std::vector<PatternFromStats> selectedPatterns;
    GetSignificantPatterns selection;
    // The visitor takes its input and output through pointers, which must be set before it is
    // applied; the alternative held by SFF decides which selection runs.
    selection.allPatterns = &allPatterns;
    selection.selected = &selectedPatterns;
    boost::apply_visitor(selection, SFF);
    std::cerr << "Selected " << selectedPatterns.size() << " most significant patterns..." << std::endl;

    {
      std::ofstream out;
      openStep3File(significantUnitigsPath, out);
      std::ifstream in;
      openFileForReading(uniqueRowsPath, in);
      const std::vector<std::vector<int>> uniqueRowsToAllRows = readUniqueRowsToAllRows(in, uniqueRowsPath, nbContigs);
      writeSignificantUnitigs(out, selectedPatterns, uniqueRowsToAllRows, uniqueRowsPath);
      // Closed before the file is opened again below: bytes still in the buffer would be missing
      // from what is read back, and a failed write would go unnoticed.
      closeStep3File(significantUnitigsPath, out);
    }
    std::cerr << "[Getting significant unitigs from the patterns...] - Done!" << std::endl;

    std::cerr << "[Reading input and creating BOOST graph...]" << std::endl;
    {
      std::ifstream in;
      openFileForReading(significantUnitigsPath, in);
      // The selection is taken from the file just written, so the graph work uses exactly the
      // unitigs that the file lists.
      significantUnitigs = readSignificantUnitigs(in, significantUnitigsPath, nbContigs);
    }
    std::vector<PhenoCounter> unitigs2PhenoCounter;
    {
      std::ifstream in;
      openFileForReading(unitigs2PhenoCounterPath, in);
      unitigs2PhenoCounter = readCounters(in, unitigs2PhenoCounterPath);
    }
    {
      std::ifstream in;
      openFileForReading(phenoCounterPath, in);
      allStrainsPhenoCounter = readCounter(in, phenoCounterPath);
    }
    // Must precede loadUnitigVertices, which indexes the counters by unitig id without checking
    // the size of the vector.
    checkPhenoCounterCount(unitigs2PhenoCounter, unitigs2PhenoCounterPath, nbContigs);
    {
      std::ifstream in;
      openFileForReading(nodesPath, in);
      // Empties unitigs2PhenoCounter into the vertices; from here on the counts of a unitig are
      // found in the graph only.
      loadUnitigVertices(unitigGraph, in, nodesPath, unitigToPatternStats, weightCorrection, unitigs2PhenoCounter);
    }
    {
      std::ifstream in;
      openFileForReading(edgesPath, in);
      loadUnitigEdges(unitigGraph, in, edgesPath);
    }
  } catch (const InputFileError& e) {
    // Readers and loaders report unusable input by throwing, and this is the one place that turns
    // it into the end of the run. Other exception types are not caught here.
    fatalError(e.what());
  }
  std::cerr << "[Reading input and creating BOOST graph...] - Done!" << std::endl;

  std::cerr << "[Computing nodes' neighbourhoods...]" << std::endl;
  std::map<int, std::set<unsigned long>> unitigToNeighbourhood;
  // Each loaded edge has weight 1, so maxDistance counts edges. The returned set merges the
  // neighbourhoods, so a unitig near two significant ones appears in it once.
  const std::set<unsigned long> nodesInAllNeighbourhoods =
      collectAllNeighbourhoods(unitigGraph, significantUnitigs, maxDistance, unitigToNeighbourhood);
  std::cerr << "[Computing nodes' neighbourhoods...] - Done!" << std::endl;

  std::cerr << "[Generating the visualisation files...]" << std::endl;
  // A reference to a subgraph that unitigGraph owns: it is valid only while unitigGraph exists,
  // and copying it is not needed.
  graph_t& neighbourhoodGraph = createNeighbourhoodGraph(unitigGraph, nodesInAllNeighbourhoods);
  const std::vector<std::vector<unsigned long>> nodesInComponent = getNodesInComponents(neighbourhoodGraph);
  const int nbComponents = static_cast<int>(nodesInComponent.size());

  // Filled while the component pages are generated and read by createIndexFile, which is why the
  // index has to come second.
  std::map<int, AnnotationRecord> idComponentToAnnotations;
  generateAllCytoscapeOutputs(neighbourhoodGraph, nodesInComponent, "comp", tmpFolder, visualisationsFolder,
                              textualFolder, significantUnitigs, allStrainsPhenoCounter, idComponentToAnnotations,
                              nbCores);
  std::cerr << "[Generating the visualisation files...] - Done!" << std::endl;

  createIndexFile(nbComponents, visualisationsFolder, textualFolder, step2Folder, nodesInComponent,
                  neighbourhoodGraph, idComponentToAnnotations, unitigToPatternStats, significantUnitigs, nbCores);

  try {
    // Done after the last step that is given the temporary folder. A failure here ends the run
    // before the reports are exchanged, so the earlier report stays in place.
    boost::filesystem::remove_all(tmpFolder);
  } catch (const std::exception& e) {
    fatalError(e.what());
  }

  // Comes after all report files are written, so a run that stops sooner does not replace the
  // earlier report with an incomplete one.
  replaceReport(outputFolder);
  // Names the final folder, since visualisationsFolder still points into the building folder that
  // the exchange has just put in place.
  printClosingBox(outputFolder + "/visualisations");
}
