/*
 * Prepares the R script run and judges what it left behind, without starting the script itself. In
 * statistical_test::execute, programPathFrom first settles the program paths, because the script
 * runs inside step2, and rScriptCommandLine then joins them into one shell line. Afterwards
 * writtenFileState sorts the result file into whole, missing or cut, and the text functions word
 * the matching error. Only a whole result goes on to sortPatternStatistics and writeStatisticsBox.
 */
#include "step2/AssociationTest.hpp"
#include <algorithm>
#include <fstream>
#include <sstream>
#include <boost/filesystem.hpp>
#include "common/Step1Files.hpp"
#include "common/Utils.hpp"

std::string mafArgument(double maf) {
  std::ostringstream text;
  text << maf;
  return text.str();
}

std::string rScriptCommandLine(const RScriptCall& call) {
  // The R front end is quoted too: a configured path with blanks must stay one word.
  std::string line = shellQuote(call.rscript) + " --vanilla " + shellQuote(call.supportDir + "/TOVRIN.R") + " " +
                     shellQuote(call.supportDir) + " " + shellQuote(call.step1Dir) + " " +
                     shellQuote(call.step1Dir + "/bugwas_input.id_phenotype") + " bugwas_out " +
                     shellQuote(call.gemma) + " " + shellQuote(mafArgument(call.maf));
  // The tree comes last, so leaving it out shifts no other positional argument.
  if (!call.treePath.empty()) line += " " + shellQuote(call.treePath);
  // Error output joins standard output, so whoever reads the command's output gets both.
  return line + " 2>&1";
}

std::string programPathFrom(const std::string& program, const std::string& workingFolder) {
  // From /data, "bin/gemma" becomes "/data/bin/gemma", while "gemma" and "/opt/gemma" stay as they
  // are.
  if (program.empty() || program[0] == '/' || program.find('/') == std::string::npos) return program;
  return workingFolder + "/" + program;
}

void sortPatternStatistics(std::vector<PatternFromStats>& records, char qOrPValue) {
  if (qOrPValue == 'p')
    std::sort(records.begin(), records.end(),
              [](const PatternFromStats& a, const PatternFromStats& b) { return a.pValue < b.pValue; });
  else
    std::sort(records.begin(), records.end(),
              [](const PatternFromStats& a, const PatternFromStats& b) { return a.qValue < b.qValue; });
}

void writeStatisticsBox(std::ostream& out, std::size_t nbPatterns) {
  const std::string rule(80, '#');
  out << rule << '\n' << "Stats: " << '\n' << "Total number of patterns: " << nbPatterns << '\n' << rule << std::endl;
}

const char* const kScriptResultName = "bugwas_out_TOVRIN_patterns.txt";

// Built on the first call and kept until the program ends, so callers may hold the reference.
const std::vector<std::string>& step2ResultNames() {
  static const std::vector<std::string> names = {
      kScriptResultName,
      std::string(kScriptResultName) + ".part",
      "bugwas_out_SNPs_PC_manhattan.png",
      "bugwas_out_barplot_BayesianWald_PCs.png",
      "bugwas_out_tree_branchescolouredbyPC.png",
      "patterns.txt",
      "patterns.txt.part"};
  return names;
}

WrittenFile writtenFileState(const std::string& path) {
  // With the error code, a path that can't be examined counts as Missing instead of throwing.
  boost::system::error_code error;
  if (!boost::filesystem::is_regular_file(path, error)) return WrittenFile::Missing;
  std::ifstream file(path, std::ios::binary);
  if (!file.is_open()) return WrittenFile::Missing;
  return isEmptyOrEndsWithLineEnd(file) ? WrittenFile::Whole : WrittenFile::Cut;
}

namespace {
std::string scriptFix(const std::string& rscript) {
  return " Check the script's output above and give -Rscript-path a working Rscript (" + rscript +
         " was run), then run TOVRIN again with -skip1.";
}
}  // namespace

std::string scriptResultMissingText(const std::string& resultPath, const std::string& rscript) {
  return "The R script ended with status 0 but did not write " + resultPath + "." + scriptFix(rscript);
}

std::string scriptResultCutText(const std::string& resultPath, const std::string& rscript) {
  return "Error reading " + resultPath + ": its last line has no line end, the file is cut, though the R script "
         "ended with status 0." + scriptFix(rscript);
}

std::string step2DiskFullText(const std::string& diskText) {
  return diskText +
         " The R script and GEMMA could not write the files of Step 2 there. Free some space on that disk, "
         "then run TOVRIN again with -skip1.";
}

// Output that told of no room settles it, even if space has been freed since. Otherwise the disk
// must be full now and the reasons must fit: "Error writing file x" gives true on a full disk and
// false on one with room, and "GEMMA (" without " is cut" gives false.
bool scriptFailedForWantOfRoom(const std::string& reasons, bool toldNoRoom, bool diskIsFull) {
  if (toldNoRoom) return true;
  if (!diskIsFull) return false;
  return reasons.find("Error writing file ") != std::string::npos ||
         (reasons.find("GEMMA (") != std::string::npos && reasons.find(" is cut") != std::string::npos);
}
