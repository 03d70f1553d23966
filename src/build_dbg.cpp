/*
 * Builds the de Bruijn graph of all strains and writes its unitigs as node and edge files in the
 * "step1" folder. The run goes through runToolOrExit, which has the library parse the command line
 * and call execute(). That method checks the parameters first, since the check also sets the skip
 * flags and loads the strains, then creates the graph, builds the unitigs into a temporary file,
 * and turns that file into the final ones with a writer chosen by k-mer size. The graph and the
 * node-to-unitig table stay allocated in shared pointers after the step ends.
 */
#include "build_dbg.hpp"
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>
#include <boost/variant.hpp>
#include "GraphOutput.hpp"
#include "StrainBanks.hpp"
#include "ToolFrame.hpp"
#include "Utils.hpp"
#include "global.hpp"
#include "unitigs.hpp"
#include "version.hpp"

// Version-display callback of the library's Tool: "-version" prints this line.
static void printVersion(void*) { std::cout << "TOVRIN v" << TOVRIN_VERSION << std::endl; }

build_dbg::build_dbg() : Tool("build_dbg") {
  setVersion(printVersion);
  populateParser(this);
}

// runToolOrExit calls the base class's run explicitly, so it does not come back into this
// override.
gatb::core::tools::misc::IProperties* build_dbg::run(int argc, char* argv[]) { return runToolOrExit(*this, argc, argv); }

namespace {

using gatb::core::bank::IBank;
using gatb::core::debruijn::impl::Graph;

// The unitig graph writer for the k-mer width that holds k; the default alternative never writes.
typedef boost::variant<GraphOutput<32>, GraphOutput<64>, GraphOutput<96>, GraphOutput<128>> GraphOutputVariant;

// Each width takes k strictly below it: 31 gives GraphOutput<32>, 32 gives GraphOutput<64>, and
// 127 is the largest k accepted.
GraphOutputVariant graphOutputFor(int k, Graph* graph, const std::string& prefix) {
  if (k < 32) return GraphOutput<32>(graph, prefix);
  if (k < 64) return GraphOutput<64>(graph, prefix);
  if (k < 96) return GraphOutput<96>(graph, prefix);
  if (k < 128) return GraphOutput<128>(graph, prefix);
  throw gatb::core::system::Exception("Graph failure because of unhandled kmer size %d", k);
}

FILE* openForWriting(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) fatalError("Error opening file " + path);
  return file;
}

// The call operator is a template so that one body serves each writer type in the variant. The
// visitor keeps only a reference to the file name, so that string must outlive it.
struct WriteGraphFiles : boost::static_visitor<> {
  const std::string& unitigFile;
  explicit WriteGraphFiles(const std::string& unitigFile) : unitigFile(unitigFile) {}
  template <class Writer>
  void operator()(Writer& writer) const {
    writer.nodesFile = openForWriting(writer.prefix + ".nodes");
    writer.edgesFile = openForWriting(writer.prefix + ".edges.dbg");
    writer.load_nodes_extremities(unitigFile);
    writer.construct_graph(unitigFile);
    // Both files are closed here, before execute() counts the lines of the nodes file for its
    // statistics.
    closeFileForWriting(writer.prefix + ".nodes", writer.nodesFile);
    closeFileForWriting(writer.prefix + ".edges.dbg", writer.edgesFile);
  }
};

// The graph of all strains, every k-mer seen at least once a node. The strains go to the library
// as one composite bank of their files (see StrainBanks) rather than as the list file, whose lines
// the library would split on blanks.
Graph* createGraph(const std::vector<std::string>& paths, const std::string& tmpFolder, const std::string& stepFolder,
                   int k, int nbCores) {
  // The banks are opened through this local object, which lives until the graph has been created.
  StrainBanks strainBanks(paths, tmpFolder);
  std::vector<IBank*> banks;
  for (std::size_t i = 0; i < strainBanks.size(); i++) banks.push_back(strainBanks.open(i));
  IBank* all = new gatb::core::bank::impl::BankComposite(banks);
  // LOCAL holds a counted reference to the composite bank and releases it when the function
  // returns.
  LOCAL(all);
  // The options travel as one text in which blanks separate the arguments, hence the blank-free
  // form of the output path.
  return new Graph(Graph::create(all, "-kmer-size %d -abundance-min 0 -out %s/graph -nb-cores %d", k,
                                 blankFreeFolderPath(stepFolder).c_str(), nbCores));
}

// The library stores this count as text among the graph's properties; it is parsed in base 10.
long long solidKmers(Graph& graph) { return std::stoll(graph.getInfo()["kmers_nb_solid"]->getValue(), nullptr, 10); }

}  // namespace

void build_dbg::execute() {
  std::cerr << "Step 1. Building DBG and mapping strains on the DBG..." << std::endl;
  checkParametersBuildDBG(this);
  // With Step 1 skipped, neither the graph nor the node table is built here, so both keep the
  // values they had.
  if (skip1) return;

  const int k = static_cast<int>(getInput()->getInt(STR_KSKMER_SIZE));
  const std::string stepFolder = stripLastSlashIfExists(getInput()->getStr(STR_OUTPUT)) + "/step1";
  createFolder(stepFolder);
  const std::string tmpFolder = stepFolder + "/tmp";
  createFolder(tmpFolder);
  const int nbCores = static_cast<int>(getInput()->getInt(STR_NBCORES));

  std::vector<std::string> paths;
  // The strains were loaded by the parameter check; those with an NA phenotype are among them only
  // when keepNA is set.
  for (const Strain& strain : *strains) paths.push_back(strain.path);
  {
    std::ofstream readsFile;
    openFileForWriting(tmpFolder + "/readsFile", readsFile);
    for (const std::string& path : paths) readsFile << path << '\n';
  }

  graph = createGraph(paths, tmpFolder, stepFolder, k, nbCores);
  // One entry per solid k-mer, sized before construct_linear_seqs receives the table.
  nodeIdToUnitigId = new std::vector<UnitigIdStrandPos>(solidKmers(*graph));

  const std::string unitigFile = stepFolder + "/graph.unitigs";
  construct_linear_seqs(*graph, unitigFile, *nodeIdToUnitigId, nbCores);

  {
    // The writer takes its k-mer width from k and uses the prefix "graph", which yields
    // graph.nodes and graph.edges.dbg.
    GraphOutputVariant writer = graphOutputFor(k, graph, stepFolder + "/graph");
    boost::apply_visitor(WriteGraphFiles(unitigFile), writer);
  }
  // The unitig file is an intermediate: both passes of the writer read it, so it can be removed
  // only after the visit.
  std::remove(unitigFile.c_str());

  std::cout << std::string(80, '#') << std::endl
            << "Stats: " << std::endl
            << "Number of kmers: " << solidKmers(*graph) << std::endl
            << "Number of unitigs: " << getNbLinesInFile(stepFolder + "/graph.nodes") << std::endl
            << std::string(80, '#') << std::endl;
}
