/*
 * Maps every strain file onto the unitig graph in parallel, has the association test inputs made
 * from the result, then ends Step 1 by releasing what it held. It takes over the global graph and
 * nodeIdToUnitigId, as well as readsFile and the graph files, from build_dbg::execute(), which
 * must have run before it. The presence files have to outlast generateBugwasInput(), so the
 * temporary folder is removed only afterwards.
 */
#include "step1/map_reads.hpp"
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>
#include <boost/filesystem.hpp>
#include "step1/MapAndPhase.hpp"
#include "step1/OutputFolderWatch.hpp"
#include "step1/StoreErrors.hpp"
#include "step1/StrainBanks.hpp"
#include "common/OutputPath.hpp"
#include "common/FullDiskReport.hpp"
#include "common/RemoveOnFailure.hpp"
#include "common/ToolFrame.hpp"
#include "common/Utils.hpp"
#include "step1/bugwas_input.hpp"
#include "common/global.hpp"
#include "step1/unitigs.hpp"

map_reads::map_reads() : Tool("map_reads") { populateParser(this); }

gatb::core::tools::misc::IProperties* map_reads::run(int argc, char* argv[]) { return runToolOrExit(*this, argc, argv); }

void map_reads::execute() {
  // build_dbg::execute() returns early on the same flag, so there is no newly built graph to map
  // onto or to delete.
  if (skip1) return;
  const std::string step1 = outputFolderOfRun(getInput()->getStr(STR_OUTPUT)) + "/step1";
  const std::string tmp = step1 + "/tmp";
  const std::string readsFile = tmp + "/readsFile";
  const int cores = static_cast<int>(getInput()->getInt(STR_NBCORES));
  presenceAbsenceCountMode = true;
  const FullDiskReport noRoom(step1, kDiskFullAdvice);

  const int nbContigs = getNbLinesInFile(step1 + "/graph.nodes");
  // build_dbg wrote one path per strain in the order of strains, so a position in this list is
  // also the strain's index.
  const std::vector<std::string> allReadFilesNames = getVectorStringFromFile(readsFile);
  {
    // This block's scope frees the mapping graph and the strain banks before generateBugwasInput()
    // allocates its matrices.
    const UnitigGraphForMapping unitigs =
        loadUnitigGraphForMapping(step1 + "/graph.nodes", step1 + "/graph.edges.dbg", graph->getKmerSize());
    const StrainBanks banks(allReadFilesNames, tmp);
    std::unique_ptr<gatb::core::system::ISynchronizer> progressSynchronizer(
        gatb::core::system::impl::System::thread().newSynchronizer());
    unsigned long nbReadsProcessed = 0;
    std::vector<std::uint64_t> nbKmersOfStrain(allReadFilesNames.size(), 0);
    gatb::core::tools::dp::impl::Dispatcher dispatcher(cores, 1);

    std::cerr << "[Starting mapping process... ]" << std::endl;
    std::cerr << "Using " << cores << " cores to map " << allReadFilesNames.size() << " read files." << std::endl;
    const MapAndPhase functor = {&allReadFilesNames, graph,     &step1,      &tmp,   &nbReadsProcessed, progressSynchronizer.get(),
                                 nodeIdToUnitigId,   nbContigs, &banks, &unitigs, &nbKmersOfStrain};
    // The range includes its upper end, so 3 files give 0 to 2; an empty list would give 0 to -1.
    if (!allReadFilesNames.empty())
      dispatcher.iterate(
          new gatb::core::tools::misc::Range<int>::Iterator(0, static_cast<int>(allReadFilesNames.size()) - 1),
          functor, 1);
    // A strain without a single k-mer would enter the test as absent from every unitig.
    const std::string withoutKmers = strainsWithoutKmersMessage(*strains, nbKmersOfStrain, graph->getKmerSize());
    if (!withoutKmers.empty()) fatalError(withoutKmers);
  }

  endRunOnStoreFault(step1);  // the mapping read the graph from its store
  generateBugwasInput(allReadFilesNames, step1, tmp, nbContigs, cores);

  delete graph;
  graph = nullptr;
  stopRecordingStoreErrors();
  takeStoreFault();  // a store that fails to save its last data on closing is deleted below anyway
  delete nodeIdToUnitigId;
  nodeIdToUnitigId = nullptr;
  // This overload throws when removal fails, and keepFolderFromNowOn() is then not reached.
  boost::filesystem::remove_all(tmp);
  std::remove((step1 + "/graph.h5").c_str());
  std::cerr << std::endl << "[Mapping process finished!]" << std::endl;
  stopWatchingStep1Folders();
  keepFolderFromNowOn();  // Step 1 is complete: a later failure keeps its results for -skip1
}
