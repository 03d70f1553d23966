#include "step1/build_dbg.hpp"
#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>
#include <boost/variant.hpp>
#include "step1/CompressedStrains.hpp"
#include "step1/EmptyGraph.hpp"
#include "step1/GraphCrashGuard.hpp"
#include "step1/GraphOutput.hpp"
#include "step1/OutputFolderWatch.hpp"
#include "step1/StoreErrors.hpp"
#include "step1/StrainBanks.hpp"
#include "step1/StrainFileWatch.hpp"
#include "step1/StrainPieces.hpp"
#include "common/DiskSpace.hpp"
#include "common/OutputPath.hpp"
#include "common/FullDiskReport.hpp"
#include "common/ToolFrame.hpp"
#include "common/Utils.hpp"
#include "common/global.hpp"
#include "step1/unitigs.hpp"
#include "common/version.hpp"

// Version-display callback of the library's Tool: "-version" prints this line.
static void printVersion(void*) { std::cout << "TOVRIN v" << TOVRIN_VERSION << std::endl; }

build_dbg::build_dbg() : Tool("build_dbg") {
  setVersion(printVersion);
  populateParser(this);
}

gatb::core::tools::misc::IProperties* build_dbg::run(int argc, char* argv[]) { return runToolOrExit(*this, argc, argv); }

namespace {

using gatb::core::bank::IBank;
using gatb::core::debruijn::impl::Graph;

// The unitig graph writer for the k-mer width that holds k; the default alternative never writes.
typedef boost::variant<GraphOutput<32>, GraphOutput<64>, GraphOutput<96>, GraphOutput<128>> GraphOutputVariant;

GraphOutputVariant graphOutputFor(int k, Graph* graph, const std::string& prefix) {
  if (k < 32) return GraphOutput<32>(graph, prefix);
  if (k < 64) return GraphOutput<64>(graph, prefix);
  if (k < 96) return GraphOutput<96>(graph, prefix);
  if (k < 128) return GraphOutput<128>(graph, prefix);
  throw gatb::core::system::Exception("Graph failure because of unhandled kmer size %d", k);
}

FILE* openForWriting(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) {
    const int error = errno;
    endRunIfNoRoom(error);
    fatalError(openErrorText(path, error));
  }
  return file;
}

struct WriteGraphFiles : boost::static_visitor<> {
  const std::string& unitigFile;
  explicit WriteGraphFiles(const std::string& unitigFile) : unitigFile(unitigFile) {}
  template <class Writer>
  void operator()(Writer& writer) const {
    writer.nodesFile = openForWriting(writer.prefix + ".nodes");
    writer.edgesFile = openForWriting(writer.prefix + ".edges.dbg");
    writer.load_nodes_extremities(unitigFile);
    writer.construct_graph(unitigFile);
    closeFileForWriting(writer.prefix + ".nodes", writer.nodesFile);
    closeFileForWriting(writer.prefix + ".edges.dbg", writer.edgesFile);
  }
};

// While it lives, the current folder is `folder`; then the previous one again (reached through a
// descriptor, so that it need not be readable or even still exist).
class CurrentFolder {
 public:
  explicit CurrentFolder(const std::string& folder) : previous(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC)) {
    if (previous < 0 || ::chdir(folder.c_str()) != 0)
      fatalError("Could not enter folder " + folder + ": " + std::strerror(errno));
  }
  ~CurrentFolder() {
    if (::fchdir(previous) != 0) std::cerr << "[WARNING] Could not return to the current folder" << std::endl;
    ::close(previous);
  }
  CurrentFolder(const CurrentFolder&) = delete;
  CurrentFolder& operator=(const CurrentFolder&) = delete;

 private:
  int previous;
};

// The graph of all strains, every k-mer seen at least once a node, or null when the library finds
// no k-mer. The strains reach the library as overlapping pieces streamed from their files (see
// StrainPieces), so that its k-mer counting keeps every core busy. The library's temporary files
// go to `libraryTmpFolder`: its partitions through -out-tmp, and the few files it names relative
// to the current folder by working there.
Graph* createGraph(const StrainBanks& strainBanks, const std::string& libraryTmpFolder, const std::string& stepFolder,
                   int k, int nbCores) {
  IBank* pieces = new StrainPieces(strainBanks, k);
  LOCAL(pieces);
  const std::string store = blankFreeFolderPath(boost::filesystem::absolute(stepFolder).string());
  const std::string scratch = blankFreeFolderPath(boost::filesystem::absolute(libraryTmpFolder).string());
  CurrentFolder inScratch(scratch);
  try {
    return new Graph(Graph::create(pieces, "-kmer-size %d -abundance-min 0 -out %s/graph -nb-cores %d -out-tmp %s", k,
                                   store.c_str(), nbCores, scratch.c_str()));
  } catch (gatb::core::system::Exception& e) {
    if (std::string(e.getMessage()).find("no solid kmers") != std::string::npos) return nullptr;
    throw;
  }
}

long long solidKmers(Graph& graph) { return std::stoll(graph.getInfo()["kmers_nb_solid"]->getValue(), nullptr, 10); }

}  // namespace

void build_dbg::execute() {
  std::cerr << "Step 1. Building DBG and mapping strains on the DBG..." << std::endl;
  checkParametersBuildDBG(this);
  if (skip1) return;

  const int k = static_cast<int>(getInput()->getInt(STR_KSKMER_SIZE));
  const std::string outputFolder = outputFolderOfRun(getInput()->getStr(STR_OUTPUT));
  const std::string stepFolder = outputFolder + "/step1";
  const FullDiskReport noRoom(stepFolder, kDiskFullAdvice);
  createFolder(stepFolder);
  watchStep1Folders(outputFolder, stepFolder);
  const std::string tmpFolder = stepFolder + "/tmp";
  createFolder(tmpFolder);
  const int nbCores = static_cast<int>(getInput()->getInt(STR_NBCORES));

  std::vector<std::string> paths;
  for (const Strain& strain : *strains) paths.push_back(strain.path);
  {
    std::ofstream readsFile;
    openFileForWriting(tmpFolder + "/readsFile", readsFile);
    for (const std::string& path : paths) readsFile << path << '\n';
    closeFileForWriting(tmpFolder + "/readsFile", readsFile);
  }

  // From here on, every read of a strain file checks that it is still the file checked here.
  watchStrainFiles(*strains);
  checkCompressedStrains(*strains, nbCores);
  const StrainBanks strainBanks(paths, tmpFolder);
  const std::string libraryTmpFolder = tmpFolder + "/graph_build";
  createFolder(libraryTmpFolder);
  {
    // The library does not check its own writes: a full disk shows as store errors, a library
    // exception or a crash of one of its threads, each reported here as what it is.
    startRecordingStoreErrors();  // until the end of Step 1, when map_reads has closed the store
    const GraphLibraryCrashGuard crashes(stepFolder);
    try {
      graph = createGraph(strainBanks, libraryTmpFolder, stepFolder, k, nbCores);
    } catch (const gatb::core::system::Exception& e) {
      endRunOnLibraryFailure(stepFolder, e.getMessage());
      throw;
    }
  }
  endRunOnStoreFault(stepFolder);
  boost::system::error_code ignored;
  boost::filesystem::remove_all(libraryTmpFolder, ignored);  // map_reads removes what is left with tmp
  if (graph == nullptr || solidKmers(*graph) == 0) {
    // k-mers lost by the library on a full disk are told as the full disk.
    const std::size_t withKmer = firstStrainWithKmer(strainBanks, k);
    if (withKmer < strains->size() && diskIsFull(stepFolder)) fatalError(diskFullMessage(stepFolder));
    fatalError(noKmerMessage(*strains, withKmer, k, stepFolder));
  }
  nodeIdToUnitigId = new std::vector<UnitigIdStrandPos>(solidKmers(*graph));

  const std::string unitigFile = stepFolder + "/graph.unitigs";
  construct_linear_seqs(*graph, unitigFile, *nodeIdToUnitigId, nbCores);

  {
    GraphOutputVariant writer = graphOutputFor(k, graph, stepFolder + "/graph");
    boost::apply_visitor(WriteGraphFiles(unitigFile), writer);
  }
  endRunOnStoreFault(stepFolder);  // the unitigs were read from the store
  std::remove(unitigFile.c_str());
  const int nbUnitigs = getNbLinesInFile(stepFolder + "/graph.nodes");
  if (nbUnitigs == 0) fatalError(noUnitigMessage(solidKmers(*graph), stepFolder));

  std::cout << std::string(80, '#') << std::endl
            << "Stats: " << std::endl
            << "Number of kmers: " << solidKmers(*graph) << std::endl
            << "Number of unitigs: " << nbUnitigs << std::endl
            << std::string(80, '#') << std::endl;
}
