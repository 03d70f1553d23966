// The run driver: locates the support folder, then runs the four step tools in order on the same
// command line, announcing the steps on standard error.
#include <csignal>
#include <iostream>
#include "common/RemoveOnFailure.hpp"
#include "common/MemoryLimit.hpp"
#include "common/ToolFrame.hpp"
#include "common/Utils.hpp"
#include "step1/build_dbg.hpp"
#include "step3/Previews.hpp"
#include "step3/generate_output.hpp"
#include "common/global.hpp"
#include "step1/map_reads.hpp"
#include "step2/statistical_test.hpp"

namespace {

// Each tool lives only while it runs, and is destroyed before the next one is made (also when an
// error escapes it). run() ends the process when the command line asks for help or the version or
// is malformed.
template <class StepTool>
void runStep(int argc, char* argv[]) {
  StepTool tool;
  tool.run(argc, argv);
}

void runPipeline(int argc, char* argv[]) {
  runStep<build_dbg>(argc, argv);  // prints the Step-1 line itself
  runStep<map_reads>(argc, argv);
  std::cerr << "Done!" << std::endl << "Step 2. Running statistical test (bugwas + gemma)..." << std::endl;
  runStep<statistical_test>(argc, argv);
  std::cerr << "Done!" << std::endl << "Step 3. Building visualisation around significant unitigs..." << std::endl;
  runStep<generate_output>(argc, argv);
  std::cerr << "Done!" << std::endl;
}

}  // namespace

int main(int argc, char* argv[]) {
  // A write beyond a file-size limit (ulimit -f) then fails and is reported as the file it could
  // not write, instead of ending the process with SIGXFSZ. Children inherit the ignored signal and
  // see the same failed write.
  std::signal(SIGXFSZ, SIG_IGN);
  // A run started with nohup (or in the background of a script) ignores a hangup (or an interrupt),
  // and so must its page renderer.
  nameIgnoredStopSignalsForRenderers();
  // SIGTERM, SIGINT or SIGHUP to this process alone (kill, a batch scheduler) also stops the children
  // that it runs, each in a process group of its own, before the run ends by the signal.
  handleStopSignalsFromNowOn();
  routeTerminateThroughFatalError();
  // Under a memory limit (ulimit -v), memory that runs out is told as such, even when a library
  // crashes for want of it.
  prepareOutOfMemoryMessage();
  reportCrashesNearTheMemoryLimit();
  TOVRIN_lib = getDirWhereTOVRINIsInstalled() + "/TOVRIN_lib/";
  // Ends without the exit handlers, as a failed run does: the store library's handler complains
  // about a graph store whose last writes failed, although the run's results are complete.
  endProcessNow(runReportingErrors([&] { runPipeline(argc, argv); }));
}
