// Baseline of the benchmark: the graph library's own graph creation over a list file of strain
// files, with the options Step 1 gives it, and nothing else.
//   graph_create <list file> <k> <output folder> <cores>
// Prints the number of solid k-mers on standard output.
#include <cstdlib>
#include <iostream>
#include <gatb/gatb_core.hpp>

int main(int argc, char* argv[]) {
  if (argc != 5) {
    std::cerr << "usage: graph_create <list file> <k> <output folder> <cores>" << std::endl;
    return 2;
  }
  try {
    Graph* graph = new Graph(Graph::create("-in %s -kmer-size %d -abundance-min 0 -out %s/graph -nb-cores %d", argv[1],
                                           std::atoi(argv[2]), argv[3], std::atoi(argv[4])));
    std::cout << graph->getInfo()["kmers_nb_solid"]->getValue() << std::endl;
    delete graph;
  } catch (gatb::core::system::Exception& e) {
    std::cerr << "EXCEPTION: " << e.getMessage() << std::endl;
    return 1;
  }
  return 0;
}
