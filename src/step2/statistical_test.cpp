#include "step2/statistical_test.hpp"
#include <iostream>
#include <boost/filesystem.hpp>
#include "step2/AssociationTest.hpp"
#include "common/PatternFromStats.hpp"
#include "common/ToolFrame.hpp"
#include "common/Utils.hpp"
#include "common/global.hpp"

statistical_test::statistical_test() : Tool("statistical_test") { populateParser(this); }

gatb::core::tools::misc::IProperties* statistical_test::run(int argc, char* argv[]) { return runToolOrExit(*this, argc, argv); }

// Step 2: runs the support folder's R script on the Step-1 files inside step2, then sorts the
// statistics it returns into step2/patterns.txt.
void statistical_test::execute() {
  namespace fs = boost::filesystem;
  checkParametersStatisticalTest(this);
  if (skip2) return;

  const std::string outputFolder = stripLastSlashIfExists(getInput()->getStr(STR_OUTPUT));
  const std::string step2 = outputFolder + "/step2";
  createFolder(step2);
  createFolder(step2 + "/tmp");

  RScriptCall call;
  // The script runs inside step2, so every path it gets must be absolute (the probes ran the
  // programs from the current folder).
  const std::string workingFolder = fs::current_path().string();
  call.rscript = programPathFrom(RscriptPath, workingFolder);
  call.supportDir = TOVRIN_lib;
  call.gemma = programPathFrom(gemmaPath, workingFolder);
  call.maf = getInput()->getDouble(STR_MAF_FILTER);
  call.step1Dir = fs::absolute(outputFolder + "/step1", fs::current_path()).string();
  if (hasNewickFile) call.treePath = fs::absolute(getInput()->getStr(STR_NEWICK_PATH), fs::current_path()).string();
  const std::string command = rScriptCommandLine(call);

  const fs::path previousFolder = fs::current_path();
  fs::current_path(step2);
  executeCommand(command, true);
  fs::current_path(previousFolder);

  std::vector<PatternFromStats> records = PatternFromStats::readFile(step2 + "/bugwas_out_TOVRIN_patterns.txt", false);
  sortPatternStatistics(records, qOrPValue);
  PatternFromStats::writeFile(step2 + "/patterns.txt", records);
  writeStatisticsBox(std::cout, records.size());

  fs::remove_all(step2 + "/tmp");
}
