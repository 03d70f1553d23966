#include "step2/statistical_test.hpp"
#include <iostream>
#include <boost/filesystem.hpp>
#include "step2/AssociationTest.hpp"
#include "common/DiskSpace.hpp"
#include "common/OutputPath.hpp"
#include "common/PatternFromStats.hpp"
#include "common/ToolFrame.hpp"
#include "common/Utils.hpp"
#include "common/global.hpp"

namespace {

namespace fs = boost::filesystem;

// An earlier run's results (and scratch files) must not pass for this run's: the step starts from a
// step2 folder without them.
void removePreviousResults(const std::string& step2) {
  try {
    for (const std::string& name : step2ResultNames()) fs::remove(step2 + "/" + name);
    fs::remove_all(step2 + "/tmp");
  } catch (const fs::filesystem_error& e) {
    fatalError(e.what());
  }
}

// A result that the script or GEMMA did not write whole, while the disk of step2 is full: the write
// found no room, which is the cause to name.
void stopIfDiskIsFull(const std::string& step2) {
  if (diskIsFull(step2)) fatalError(step2DiskFullText(diskFullText(step2)));
}

// The R script failed: the full disk is named only when the failure is a write that found no room,
// in the script's or a program's own words (see scriptFailedForWantOfRoom); any other failure, such
// as GEMMA's own numerical error, is told in its own words however little room is left.
void stopIfScriptFoundNoRoom(const std::string& step2) {
  const CommandEnd& end = failingCommandEnd();
  if (scriptFailedForWantOfRoom(end.reasons, end.toldNoRoom, diskIsFull(step2)))
    fatalError(step2DiskFullText(diskFullText(step2)));
}

// A script that ends with status 0 must have written its whole result.
void checkScriptResult(const std::string& resultPath, const std::string& step2, const std::string& rscript) {
  const WrittenFile state = writtenFileState(resultPath);
  if (state == WrittenFile::Whole) return;
  stopIfDiskIsFull(step2);
  fatalError(state == WrittenFile::Missing ? scriptResultMissingText(resultPath, rscript)
                                           : scriptResultCutText(resultPath, rscript));
}

}  // namespace

statistical_test::statistical_test() : Tool("statistical_test") { populateParser(this); }

gatb::core::tools::misc::IProperties* statistical_test::run(int argc, char* argv[]) { return runToolOrExit(*this, argc, argv); }

// Step 2: runs the support folder's R script on the Step-1 files inside step2, then sorts the
// statistics it returns into step2/patterns.txt.
void statistical_test::execute() {
  checkParametersStatisticalTest(this);
  if (skip2) return;

  const std::string outputFolder = outputFolderOfRun(getInput()->getStr(STR_OUTPUT));
  const std::string step2 = outputFolder + "/step2";
  createFolder(step2);
  removePreviousResults(step2);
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
  executeCommand(command, true, "", 0, [&step2, &previousFolder] {
    fs::current_path(previousFolder);  // step2 may be relative to it
    stopIfScriptFoundNoRoom(step2);
  });
  fs::current_path(previousFolder);

  const std::string resultPath = step2 + "/" + kScriptResultName;
  checkScriptResult(resultPath, step2, call.rscript);
  std::vector<PatternFromStats> records = PatternFromStats::readFile(resultPath, false);
  sortPatternStatistics(records, qOrPValue);
  // Written beside its final name and renamed once whole, so that a failed write (a full disk) leaves
  // no patterns.txt that Step 3 could take for a result.
  const std::string patternsPath = step2 + "/patterns.txt";
  PatternFromStats::writeFile(patternsPath + ".part", records);
  try {
    fs::rename(patternsPath + ".part", patternsPath);
  } catch (const fs::filesystem_error& e) {
    fatalError(e.what());
  }
  writeStatisticsBox(std::cout, records.size());

  fs::remove_all(step2 + "/tmp");
}
