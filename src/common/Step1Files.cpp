/*
 * Parses the line-based files that link unitigs to patterns, weights and significance, and turns
 * them into vectors indexed by unitig id or pattern id. The readers pull lines through
 * StepFileLines, which numbers them and rejects a cut last line, then split them with lineIntegers
 * and check ids or counts against nbContigs. The statistics come in as pointers from
 * indexPatternsById, so the records must outlive both that map and the vector built from it. The
 * unitig lists from readUniqueRowsToAllRows feed writeSignificantUnitigs, whose output has the
 * format that readSignificantUnitigs takes. Contradictions between files surface as
 * InputFileError.
 */
#include "common/Step1Files.hpp"
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

const char* const STEP_FILES_MISMATCH_ADVICE =
    " The files of Steps 1 and 2 in the output folder do not belong together (or one of them is"
    " damaged): run TOVRIN again without -skip1 and -skip2 into a new output folder.";

std::string countOf(std::size_t n, const std::string& noun) {
  return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

namespace {

std::string countOfUnitigs(int nbContigs) { return countOf(static_cast<size_t>(nbContigs), "unitig"); }

// Runs on the long long, before an id is narrowed to int or used as an index. With 3 unitigs, ids
// 0 to 2 pass and 3 or -1 throws; with none, any id throws.
void checkUnitigId(long long id, const std::string& path, int nbContigs) {
  if (id < 0 || id >= nbContigs) throw InputFileError(unitigIdOutOfRangeMessage(path, id, nbContigs));
}

// The whitespace-separated tokens of a line as integers; false when one of them is not a whole
// decimal integer (an optional sign, then digits) that fits in a long long.
bool lineIntegers(const std::string& line, std::vector<long long>& values) {
  // The caller's vector is reused from line to line, so it is emptied first. After a false return
  // it may still hold the tokens read before the bad one.
  values.clear();
  const char* p = line.c_str();
  const char* const end = p + line.size();
  for (;;) {
    while (p < end && std::isspace(static_cast<unsigned char>(*p))) ++p;
    // A blank line ends here with true and no values, so callers that need a fixed number of
    // values must test the size themselves.
    if (p == end) return true;
    // strtoll returns 0 when it finds no digits, so a digit is required here after at most one
    // sign: "-" and "+-5" are refused instead of being read as 0.
    const char* digits = (*p == '+' || *p == '-') ? p + 1 : p;
    if (digits == end || !std::isdigit(static_cast<unsigned char>(*digits))) return false;
    // strtoll sets errno on overflow but does not reset it on success, so an old ERANGE would
    // reject a good number.
    errno = 0;
    char* stop = nullptr;
    const long long value = std::strtoll(p, &stop, 10);
    // The number must run up to a blank or the end of the line: "12 7" gives 12 and then 7, while
    // "12x" stops at the x and is refused.
    if (errno == ERANGE || (stop < end && !std::isspace(static_cast<unsigned char>(*stop)))) return false;
    values.push_back(value);
    p = stop;
  }
}

}  // namespace

bool isEmptyOrEndsWithLineEnd(std::istream& in) {
  in.seekg(0, std::ios::end);
  bool whole = true;
  if (in.tellg() > 0) {
    // For the content "5\n" this lands on byte 1, the line feed; for "5" it lands on the digit and
    // the result is false.
    in.seekg(-1, std::ios::end);
    whole = in.get() == '\n';
  }
  // Seeking does nothing on a stream in a failed state, so the flags are cleared before going back
  // to the start.
  in.clear();
  in.seekg(0);
  return whole;
}

StepFileLines::StepFileLines(std::istream& in, const std::string& path) : in_(in), path_(path) {}

bool StepFileLines::next(std::string& line) {
  if (!std::getline(in_, line)) return false;
  ++number_;
  // getline reaches the end of the file only when it finds no line feed. For "5\n6" the second
  // call yields "6" with eof set and throws; for "5\n" the second call extracts nothing and has
  // already returned false.
  if (in_.eof())
    throw InputFileError("Error reading " + path_ + ": its last line (line " + std::to_string(number_) +
                         ") has no line end, the file is cut." + STEP_FILES_MISMATCH_ADVICE);
  return true;
}

void StepFileLines::refuse(const std::string& expected, const std::string& line) const {
  throw InputFileError("Error reading " + path_ + ": line " + std::to_string(number_) + " is not " + expected +
                       ": \"" + line + "\"." + STEP_FILES_MISMATCH_ADVICE);
}

std::string unitigIdOutOfRangeMessage(const std::string& path, long long id, int nbContigs) {
  return "Error reading " + path + ": the unitig id " + std::to_string(id) +
         " does not exist, graph.nodes holds " + countOfUnitigs(nbContigs) + "." + STEP_FILES_MISMATCH_ADVICE;
}

void checkEndsWithLineEnd(std::istream& in, const std::string& path) {
  if (!isEmptyOrEndsWithLineEnd(in))
    throw InputFileError("Error reading " + path + ": its last line has no line end, the file is cut." +
                         STEP_FILES_MISMATCH_ADVICE);
}

void checkNodesFileEndsWithLineEnd(std::istream& in, const std::string& path) {
  if (!isEmptyOrEndsWithLineEnd(in))
    throw InputFileError("Error reading " + path +
                         ": its last line has no line end, so its last unitig would not be counted." +
                         STEP_FILES_MISMATCH_ADVICE);
}

std::map<int, const PatternFromStats*> indexPatternsById(const std::vector<PatternFromStats>& allPatterns) {
  std::map<int, const PatternFromStats*> byId;
  // The map points into allPatterns, so that vector must not be destroyed or reallocated while the
  // map or anything built from it is in use.
  for (const PatternFromStats& record : allPatterns) byId[record.pattern] = &record;
  return byId;
}

std::vector<const PatternFromStats*> readUnitigToPatternStats(
    std::istream& in, const std::string& path, int nbContigs,
    const std::map<int, const PatternFromStats*>& patternIdToStats) {
  std::vector<const PatternFromStats*> unitigToPatternStats(nbContigs, nullptr);
  StepFileLines lines(in, path);
  std::string line;
  std::vector<long long> pair;
  std::size_t nbPairs = 0;
  while (lines.next(line)) {
    if (!lineIntegers(line, pair) || pair.size() != 2) lines.refuse("a unitig id and a pattern id", line);
    checkUnitigId(pair[0], path, nbContigs);
    // Without the range test the cast could turn an id such as 4294967296 into 0 and link the
    // unitig to pattern 0. An id beyond int is handled like one with no record: the entry stays
    // null.
    if (pair[1] >= INT_MIN && pair[1] <= INT_MAX) {
      auto it = patternIdToStats.find(static_cast<int>(pair[1]));
      if (it != patternIdToStats.end()) unitigToPatternStats[pair[0]] = it->second;
    }
    ++nbPairs;
  }
  if (nbPairs != static_cast<std::size_t>(nbContigs))
    throw InputFileError("Error reading " + path + ": it holds " + countOf(nbPairs, "unitig-pattern pair") +
                         ", but graph.nodes holds " + countOfUnitigs(nbContigs) + " (one pair per unitig is needed)." +
                         STEP_FILES_MISMATCH_ADVICE);
  return unitigToPatternStats;
}

std::vector<int> readWeightCorrection(std::istream& in, const std::string& path, int nbContigs) {
  std::vector<int> weightCorrection;
  weightCorrection.reserve(nbContigs);
  StepFileLines lines(in, path);
  std::string line;
  std::vector<long long> value;
  while (lines.next(line)) {
    // The size is tested before value[0] is touched, since a blank line leaves the vector empty.
    if (!lineIntegers(line, value) || value.size() != 1 || (value[0] != 1 && value[0] != -1))
      lines.refuse("1 or -1", line);
    // Tested before the append, so a surplus line stops the reading at once: with 2 unitigs, the
    // third valid line throws. The check after the loop is then left with the case of too few.
    if (weightCorrection.size() == static_cast<std::size_t>(nbContigs))
      throw InputFileError("Error reading " + path + ": it holds more values than the " +
                           countOfUnitigs(nbContigs) + " of graph.nodes." + STEP_FILES_MISMATCH_ADVICE);
    weightCorrection.push_back(static_cast<int>(value[0]));
  }
  if (weightCorrection.size() != static_cast<std::size_t>(nbContigs))
    throw InputFileError("Error reading " + path + ": it holds " + countOf(weightCorrection.size(), "readable value") +
                         ", but graph.nodes holds " + countOfUnitigs(nbContigs) +
                         " (one value per unitig is needed)." + STEP_FILES_MISMATCH_ADVICE);
  return weightCorrection;
}

std::vector<std::vector<int>> readUniqueRowsToAllRows(std::istream& in, const std::string& path, int nbContigs) {
  std::vector<std::vector<int>> rows;
  StepFileLines lines(in, path);
  std::string line;
  std::vector<long long> ids;
  std::size_t nbUnitigs = 0;
  while (lines.next(line)) {
    if (!lineIntegers(line, ids)) lines.refuse("a list of unitig ids", line);
    // Skipped lines take no pattern number: the lines "0 2", "" and "1" give pattern 0 the unitigs
    // 0 and 2, and pattern 1 the unitig 1.
    if (ids.empty()) continue;
    for (long long id : ids) checkUnitigId(id, path, nbContigs);
    // Narrowing to int loses nothing here, because the loop above has shown each id to be below
    // nbContigs.
    rows.emplace_back(ids.begin(), ids.end());
    nbUnitigs += ids.size();
  }
  if (nbUnitigs != static_cast<std::size_t>(nbContigs))
    throw InputFileError("Error reading " + path + ": it lists " + countOf(nbUnitigs, "unitig id") +
                         ", but graph.nodes holds " + countOfUnitigs(nbContigs) +
                         " (every unitig belongs to one pattern)." + STEP_FILES_MISMATCH_ADVICE);
  return rows;
}

void writeSignificantUnitigs(std::ostream& out, const std::vector<PatternFromStats>& selectedPatterns,
                             const std::vector<std::vector<int>>& uniqueRowsToAllRows,
                             const std::string& uniqueRowsPath) {
  for (const PatternFromStats& record : selectedPatterns) {
    // Pattern ids are positions in uniqueRowsToAllRows, so with 2 entries only 0 and 1 are valid.
    // The test comes record by record: the unitigs of earlier patterns are already in the stream
    // when a later one throws.
    if (record.pattern < 0 || static_cast<size_t>(record.pattern) >= uniqueRowsToAllRows.size())
      throw InputFileError("Error reading " + uniqueRowsPath + ": the pattern " + std::to_string(record.pattern) +
                           " of patterns.txt has no entry, the file lists " +
                           countOf(uniqueRowsToAllRows.size(), "pattern") + "." + STEP_FILES_MISMATCH_ADVICE);
    for (int unitig : uniqueRowsToAllRows[record.pattern]) out << unitig << '\n';
  }
}

// There is no count check, since the significant unitigs may be any part of the graph's: an empty
// file gives an empty vector. File order and repeated ids are kept.
std::vector<int> readSignificantUnitigs(std::istream& in, const std::string& path, int nbContigs) {
  std::vector<int> significantUnitigs;
  StepFileLines lines(in, path);
  std::string line;
  std::vector<long long> id;
  while (lines.next(line)) {
    if (!lineIntegers(line, id) || id.size() != 1) lines.refuse("a unitig id", line);
    checkUnitigId(id[0], path, nbContigs);
    significantUnitigs.push_back(static_cast<int>(id[0]));
  }
  return significantUnitigs;
}

void checkPhenoCounterCount(const std::vector<PhenoCounter>& counters, const std::string& path, int nbContigs) {
  if (counters.size() != static_cast<size_t>(nbContigs))
    throw InputFileError("Error reading " + path + ": it holds " + countOf(counters.size(), "phenotype counter") +
                         ", but graph.nodes holds " + countOfUnitigs(nbContigs) +
                         " (one counter per unitig is needed)." + STEP_FILES_MISMATCH_ADVICE);
}
