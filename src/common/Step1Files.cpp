#include "common/Step1Files.hpp"
#include <sstream>

const char* const STEP_FILES_MISMATCH_ADVICE =
    " The files of Steps 1 and 2 in the output folder do not belong together (or one of them is"
    " damaged): run TOVRIN again without -skip1 and -skip2 into a new output folder.";

std::string countOf(std::size_t n, const std::string& noun) {
  return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

namespace {

std::string countOfUnitigs(int nbContigs) { return countOf(static_cast<size_t>(nbContigs), "unitig"); }

void checkUnitigId(long long id, const std::string& path, int nbContigs) {
  if (id < 0 || id >= nbContigs) throw InputFileError(unitigIdOutOfRangeMessage(path, id, nbContigs));
}

}  // namespace

std::string unitigIdOutOfRangeMessage(const std::string& path, long long id, int nbContigs) {
  return "Error reading " + path + ": the unitig id " + std::to_string(id) +
         " does not exist, graph.nodes holds " + countOfUnitigs(nbContigs) + "." + STEP_FILES_MISMATCH_ADVICE;
}

void checkNodesFileEndsWithLineEnd(std::istream& in, const std::string& path) {
  in.seekg(0, std::ios::end);
  if (in.tellg() <= 0) return;
  in.seekg(-1, std::ios::end);
  if (in.get() != '\n')
    throw InputFileError("Error reading " + path +
                         ": its last line has no line end, so its last unitig would not be counted." +
                         STEP_FILES_MISMATCH_ADVICE);
}

std::map<int, const PatternFromStats*> indexPatternsById(const std::vector<PatternFromStats>& allPatterns) {
  std::map<int, const PatternFromStats*> byId;
  for (const PatternFromStats& record : allPatterns) byId[record.pattern] = &record;
  return byId;
}

std::vector<const PatternFromStats*> readUnitigToPatternStats(
    std::istream& in, const std::string& path, int nbContigs,
    const std::map<int, const PatternFromStats*>& patternIdToStats) {
  std::vector<const PatternFromStats*> unitigToPatternStats(nbContigs, nullptr);
  long long unitig;
  int pattern;
  while (in >> unitig >> pattern) {
    checkUnitigId(unitig, path, nbContigs);
    auto it = patternIdToStats.find(pattern);
    if (it != patternIdToStats.end()) unitigToPatternStats[unitig] = it->second;
  }
  return unitigToPatternStats;
}

std::vector<int> readWeightCorrection(std::istream& in, const std::string& path, int nbContigs) {
  std::vector<int> weightCorrection(nbContigs, 0);
  for (int i = 0; i < nbContigs; ++i) {
    if (!(in >> weightCorrection[i]))
      throw InputFileError("Error reading " + path + ": it holds " + countOf(i, "readable value") +
                           ", but graph.nodes holds " + countOfUnitigs(nbContigs) +
                           " (one value per unitig is needed)." + STEP_FILES_MISMATCH_ADVICE);
  }
  std::string extra;
  if (in >> extra)
    throw InputFileError("Error reading " + path + ": it holds more values than the " +
                         countOfUnitigs(nbContigs) + " of graph.nodes." + STEP_FILES_MISMATCH_ADVICE);
  return weightCorrection;
}

std::vector<std::vector<int>> readUniqueRowsToAllRows(std::istream& in, const std::string& path, int nbContigs) {
  std::vector<std::vector<int>> rows;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::vector<int> unitigs;
    long long unitig;
    while (fields >> unitig) {
      checkUnitigId(unitig, path, nbContigs);
      unitigs.push_back(static_cast<int>(unitig));
    }
    if (!unitigs.empty()) rows.push_back(std::move(unitigs));
  }
  return rows;
}

void writeSignificantUnitigs(std::ostream& out, const std::vector<PatternFromStats>& selectedPatterns,
                             const std::vector<std::vector<int>>& uniqueRowsToAllRows,
                             const std::string& uniqueRowsPath) {
  for (const PatternFromStats& record : selectedPatterns) {
    if (record.pattern < 0 || static_cast<size_t>(record.pattern) >= uniqueRowsToAllRows.size())
      throw InputFileError("Error reading " + uniqueRowsPath + ": the pattern " + std::to_string(record.pattern) +
                           " of patterns.txt has no entry, the file lists " +
                           countOf(uniqueRowsToAllRows.size(), "pattern") + "." + STEP_FILES_MISMATCH_ADVICE);
    for (int unitig : uniqueRowsToAllRows[record.pattern]) out << unitig << '\n';
  }
}

std::vector<int> readSignificantUnitigs(std::istream& in, const std::string& path, int nbContigs) {
  std::vector<int> significantUnitigs;
  long long unitig;
  while (in >> unitig) {
    checkUnitigId(unitig, path, nbContigs);
    significantUnitigs.push_back(static_cast<int>(unitig));
  }
  return significantUnitigs;
}

void checkPhenoCounterCount(const std::vector<PhenoCounter>& counters, const std::string& path, int nbContigs) {
  if (counters.size() != static_cast<size_t>(nbContigs))
    throw InputFileError("Error reading " + path + ": it holds " + countOf(counters.size(), "phenotype counter") +
                         ", but graph.nodes holds " + countOfUnitigs(nbContigs) +
                         " (one counter per unitig is needed)." + STEP_FILES_MISMATCH_ADVICE);
}
