/*
 * Gives a step tool the shared options and passes its command line to runToolOrExit.
 */
#include "map_reads.hpp"
#include "ToolFrame.hpp"
#include "Utils.hpp"
#include "global.hpp"

map_reads::map_reads() : Tool("map_reads") { populateParser(this); }

gatb::core::tools::misc::IProperties* map_reads::run(int argc, char* argv[]) { return runToolOrExit(*this, argc, argv); }

void map_reads::execute() {
  // Step not built yet.
}
