#pragma once
// Text forms and ordering used by the association test step: the R script's command line, the MAF
// argument, the sort of the pattern statistics and the statistics box.
#include <ostream>
#include <string>
#include <vector>
#include "common/PatternFromStats.hpp"

// The MAF threshold as the default stream formatting writes it (6 significant digits, general
// notation): 0.01 gives "0.01", 0.000012 gives "1.2e-05".
std::string mafArgument(double maf);

// What the R script is run with. treePath is empty when no tree is given.
struct RScriptCall {
  std::string rscript;      // the R front end as configured (found through the search path when bare)
  std::string supportDir;   // ends with '/'
  std::string step1Dir;     // absolute
  std::string gemma;
  double maf;
  std::string treePath;     // absolute, or empty
};

// "<Rscript> --vanilla <lib>/TOVRIN.R <lib> <step1> <step1>/bugwas_input.id_phenotype bugwas_out
//  <gemma> <maf> [<tree>] 2>&1", every inserted path and value (the R front end included) quoted
// for the shell.
std::string rScriptCommandLine(const RScriptCall& call);

// A program path as the shell would find it from `workingFolder`: a relative path with a '/' is made
// absolute against it, so that it still names the same file when run from another folder; a bare
// name (found through the search path) and an absolute path are returned unchanged.
std::string programPathFrom(const std::string& program, const std::string& workingFolder);

// Ascending p-values when qOrPValue is 'p', otherwise ascending q-values (not stable).
void sortPatternStatistics(std::vector<PatternFromStats>& records, char qOrPValue);

// The box printed after the step: a line of 80 '#', "Stats: ", the total, a line of 80 '#'.
void writeStatisticsBox(std::ostream& out, std::size_t nbPatterns);

// The R script's result file in step2.
extern const char* const kScriptResultName;

// The files of step2 that a run of the step writes anew (the R script's result, the three lineage
// figures, patterns.txt, and the partial forms of the two texts); they are removed before the script runs, so that nothing
// of an earlier run can pass for this run's results. The scratch folder tmp is emptied too.
const std::vector<std::string>& step2ResultNames();

// Whether a text file that a program has just written is there (a regular file) and ends with a line
// end (an empty file counts as whole).
enum class WrittenFile { Whole, Missing, Cut };
WrittenFile writtenFileState(const std::string& path);

// The R script (run by `rscript`) ended with status 0 but left no result file, or a cut one.
std::string scriptResultMissingText(const std::string& resultPath, const std::string& rscript);
std::string scriptResultCutText(const std::string& resultPath, const std::string& rscript);

// The R script or GEMMA failed on a full disk: `diskText` (the disk's free space, as diskFullText
// gives it) followed by what to do.
std::string step2DiskFullText(const std::string& diskText);

// Whether a failed run of the R script failed for want of room on the disk of step2, from the
// script's reasons (its "[ERROR] " lines, without the prefix), whether a line of its output told "No
// space left on device" or "Disk quota exceeded" (`toldNoRoom`), and whether that disk is full now
// (`diskIsFull`): a line that told so; or the disk full and the script's reason a file it could not
// write ("Error writing file ") or a GEMMA result that is cut (GEMMA does not check its own writes).
bool scriptFailedForWantOfRoom(const std::string& reasons, bool toldNoRoom, bool diskIsFull);
