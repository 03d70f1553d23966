#include "build_dbg.hpp"
#include <iostream>
#include "ToolFrame.hpp"
#include "Utils.hpp"
#include "global.hpp"
#include "version.hpp"

// Version-display callback of the library's Tool: "-version" prints this line.
static void printVersion(void*) { std::cout << "TOVRIN v" << TOVRIN_VERSION << std::endl; }

build_dbg::build_dbg() : Tool("build_dbg") {
  setVersion(printVersion);
  populateParser(this);
}

gatb::core::tools::misc::IProperties* build_dbg::run(int argc, char* argv[]) { return runToolOrExit(*this, argc, argv); }

void build_dbg::execute() {
  std::cerr << "Step 1. Building DBG and mapping strains on the DBG..." << std::endl;
  checkParametersBuildDBG(this);
  if (skip1) return;
  // Graph construction not built yet.
}
