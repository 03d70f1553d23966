#include "step2/AssociationTest.hpp"
#include <algorithm>
#include <sstream>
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
  if (!call.treePath.empty()) line += " " + shellQuote(call.treePath);
  return line + " 2>&1";
}

std::string programPathFrom(const std::string& program, const std::string& workingFolder) {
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
