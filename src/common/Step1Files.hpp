#pragma once
// Readers of the Step-1 and Step-2 files that the report step joins: unitig-to-pattern links,
// weight corrections, the unitigs of each pattern, the significant unitigs and the phenotype
// counters. Each reader takes an open stream and the file's path (for messages) and checks the
// file against the number of unitigs of graph.nodes, so that files of different runs, or damaged
// ones, stop the run with a message naming the file instead of an out-of-range access.
#include <istream>
#include <map>
#include <cstddef>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>
#include "common/PatternFromStats.hpp"
#include "common/PhenoCounter.hpp"

// A Step-1 or Step-2 file that contradicts the others; the message names the file and the fix.
struct InputFileError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The lines of a Step-1 or Step-2 file, each ended by a line feed as the steps write them.
class StepFileLines {
 public:
  StepFileLines(std::istream& in, const std::string& path);
  // The next line without its line end; false at the end of the file. Throws InputFileError when
  // the last line has no line end: the file was cut while it was written.
  bool next(std::string& line);
  // Throws InputFileError: the line last read (given as `line`) is not `expected` ("a unitig id").
  [[noreturn]] void refuse(const std::string& expected, const std::string& line) const;

 private:
  std::istream& in_;
  std::string path_;
  long number_ = 0;
};

// Whether the stream holds nothing or ends with a line feed, as every file the steps write does;
// leaves it at its start.
bool isEmptyOrEndsWithLineEnd(std::istream& in);

// Throws InputFileError when the non-empty stream does not end with a line feed: a file whose
// every line the steps end with one was cut while it was written.
void checkEndsWithLineEnd(std::istream& in, const std::string& path);

// graph.nodes: the unitigs are counted by line ends, so a last line without one would be left out.
// Throws InputFileError when the non-empty stream does not end with a line feed.
void checkNodesFileEndsWithLineEnd(std::istream& in, const std::string& path);

// Pattern id -> its record; when an id repeats, the later record wins.
std::map<int, const PatternFromStats*> indexPatternsById(const std::vector<PatternFromStats>& allPatterns);

// gemma_input.unitig_to_pattern.binary: one line "<unitig id> <pattern id>" per unitig. Gives, per
// unitig id, the statistics of its pattern (null when the pattern has no record). Throws
// InputFileError for a line that is not such a pair, a cut last line, a unitig id outside
// 0..nbContigs-1, or a number of lines other than nbContigs.
std::vector<const PatternFromStats*> readUnitigToPatternStats(
    std::istream& in, const std::string& path, int nbContigs,
    const std::map<int, const PatternFromStats*>& patternIdToStats);

// weight_correction: nbContigs lines, each 1 or -1. Throws InputFileError for any other line, a cut
// last line, or fewer or more lines than there are unitigs.
std::vector<int> readWeightCorrection(std::istream& in, const std::string& path, int nbContigs);

// bugwas_input.unique_rows_to_all_rows.binary: per line the unitig ids of one pattern; empty lines
// are dropped; kept line k is the entry of pattern k. Throws InputFileError for a token that is not
// an integer, a cut last line, a unitig id outside 0..nbContigs-1, or a number of listed unitig ids
// other than nbContigs (every unitig belongs to exactly one pattern).
std::vector<std::vector<int>> readUniqueRowsToAllRows(std::istream& in, const std::string& path, int nbContigs);

// Writes significant_unitigs.txt: for each selected pattern in order, the unitig ids of its entry,
// one a line. Throws InputFileError (naming uniqueRowsPath) for a pattern id without an entry.
void writeSignificantUnitigs(std::ostream& out, const std::vector<PatternFromStats>& selectedPatterns,
                             const std::vector<std::vector<int>>& uniqueRowsToAllRows,
                             const std::string& uniqueRowsPath);

// significant_unitigs.txt: one unitig id a line. Throws InputFileError for any other line, a cut
// last line, or an id outside 0..nbContigs-1.
std::vector<int> readSignificantUnitigs(std::istream& in, const std::string& path, int nbContigs);

// unitigs2PhenoCounter must hold one counter per unitig. Throws InputFileError otherwise.
void checkPhenoCounterCount(const std::vector<PhenoCounter>& counters, const std::string& path, int nbContigs);

// "1 unitig", "2 unitigs": a count with its noun.
std::string countOf(std::size_t n, const std::string& noun);

// The message of a unitig id that graph.nodes does not have.
std::string unitigIdOutOfRangeMessage(const std::string& path, long long id, int nbContigs);

// Appended to every mismatch message: how to get a consistent set of files.
extern const char* const STEP_FILES_MISMATCH_ADVICE;
