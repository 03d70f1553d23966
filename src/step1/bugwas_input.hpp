#pragma once
// The association test inputs in step1, made from the per-strain presence files: the phenotype
// table, the unitig x strain presence matrix re-coded so that 1 marks each row's less frequent
// value, the patterns (distinct re-coded rows, numbered in lexicographic order) with their unitigs,
// the sign of every row's re-coding, and the phenotype counters per unitig and for all strains.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Rows (unitigs) x columns (strains) of 0/1 values, row-major.
struct PresenceMatrix {
  std::size_t rows = 0, columns = 0;
  std::vector<std::uint8_t> values;
  std::uint8_t* row(std::size_t j) { return values.data() + j * columns; }
  const std::uint8_t* row(std::size_t j) const { return values.data() + j * columns; }
};

// The distinct rows of a matrix in lexicographic order (pattern p = the p-th), each with the
// ascending ids of the rows equal to it.
struct PatternToUnitigIds {
  std::vector<std::size_t> representative;  // a row of the matrix that holds pattern p
  std::vector<std::vector<int>> unitigIds;
  std::size_t size() const { return unitigIds.size(); }
};

// The first `count` whitespace-separated integers of a presence file. A missing value or one that
// is not an integer means the file is damaged: the run ends with "Error reading <path>: ...".
std::vector<long> readPresenceValues(const std::string& path, std::size_t count);

// Re-codes every row in place (any value but 0 becomes 1, then a row with strictly fewer 0s than
// 1s is inverted) and gives per row -1 when it was inverted, else 1.
std::vector<int> recodeRows(PresenceMatrix& matrix);

// Writes a matrix file: the header "ps" and " <strain id>" per strain, then per row its label (the
// row index) and " <value>" per strain. The strain ids come from the run-wide `strains`.
void generate_XU(const std::string& filename, const PresenceMatrix& matrix, int nbCores = 1);

PatternToUnitigIds getUnitigsWithSamePattern(const PresenceMatrix& matrix);

// Writes the unitigs of each pattern ("u u ... " lines), the number of unitigs of each pattern
// ("p n" lines) and the pattern of each unitig ("u p" lines, in pattern order) in one pass.
void generate_unique_id_to_original_ids(const std::string& uniqueToAllRowsPath, const std::string& patternToNbUnitigsPath,
                                        const std::string& unitigToPatternPath, const PatternToUnitigIds& patterns);

// Writes bugwas_input.unique_rows.binary: the matrix header, then per pattern its id and values.
void generate_XU_unique(const std::string& filename, const PatternToUnitigIds& patterns, const PresenceMatrix& matrix);

// Writes every file of the association test inputs into `step1`, from tmpFolder/XU_strain_<i>
// (i < allReadFilesNames.size()), each holding nbContigs whitespace-separated integers, with
// `nbCores` execution units for reading the presence files and formatting the large files.
void generateBugwasInput(const std::vector<std::string>& allReadFilesNames, const std::string& step1,
                         const std::string& tmpFolder, int nbContigs, int nbCores = 1);
