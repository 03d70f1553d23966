/*
 * Turns the per-strain presence files into the inputs of the association test.
 * generateBugwasInput() drives the rest: it reads one column per strain, transposes the columns
 * into a matrix with one row per unitig, and re-codes a copy so that 1 marks the rarer value of a
 * row. The full matrix, the patterns and their id tables come from that copy, while the phenotype
 * counters come from the raw counts. Index i means column i, file XU_strain_i and entry i of the
 * global strains, so all three must keep the same order.
 */
#include "step1/bugwas_input.hpp"
#include <algorithm>
#include <cctype>
#include <charconv>
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string_view>
#include <unordered_map>
#include "common/CounterArchive.hpp"
#include "common/PhenoCounter.hpp"
#include "common/Step1Files.hpp"
#include "common/Utils.hpp"
#include "common/ParallelFor.hpp"
#include "common/global.hpp"

namespace {

// Text files are assembled in memory in blocks and written with one call per block. Every block and
// the close are checked: a failure (a full disk, a file-size limit) ends the run with "Error
// writing file <path>". The destructor closes a file left open.
class BlockWriter {
 public:
  explicit BlockWriter(const std::string& path) : path(path) { openFileForWriting(path, out); }
  ~BlockWriter() {
    if (out.is_open()) close();
  }
  void close() {
    flush();
    closeFileForWriting(path, out);
  }
  BlockWriter& operator<<(const std::string& s) { return append(s.data(), s.size()); }
  BlockWriter& operator<<(const char* s) { return append(s, std::char_traits<char>::length(s)); }
  BlockWriter& operator<<(char c) { return append(&c, 1); }
  BlockWriter& operator<<(long v) {
    // A 64-bit long takes at most 20 characters with its sign, so 24 are enough and to_chars
    // cannot run out of room. It writes no terminating null, hence the length computed from the
    // returned end.
    char digits[24];
    return append(digits, std::to_chars(digits, digits + sizeof digits, v).ptr - digits);
  }
  BlockWriter& operator<<(int v) { return *this << (long)v; }
  BlockWriter& operator<<(std::size_t v) { return *this << (long)v; }

 private:
  std::string path;
  std::ofstream out;
  std::string buffer;
  BlockWriter& append(const char* s, std::size_t n) {
    buffer.append(s, n);
    // The piece is appended whole before this test, so a block can exceed 1 MiB (1 << 20 bytes) by
    // the length of its last piece. generate_XU() passes the text of up to 4096 rows as one piece.
    if (buffer.size() >= (1 << 20)) flush();
    return *this;
  }
  void flush() {
    if (!out.write(buffer.data(), (std::streamsize)buffer.size())) fatalError("Error writing file " + path);
    buffer.clear();
  }
};

}  // namespace

std::vector<long> readPresenceValues(const std::string& path, std::size_t count) {
  std::ifstream in;
  openFileForReading(path, in);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) fatalError("Error reading " + path + ": the file cannot be read.");
  std::vector<long> values(count, 0);
  const char* p = text.data();
  const char* end = p + text.size();
  // from_chars takes a minus sign but neither leading whitespace nor a plus sign, so both are
  // skipped by hand before each value.
  for (std::size_t j = 0; j < count; j++) {
    while (p < end && std::isspace((unsigned char)*p)) p++;
    if (p < end && *p == '+') p++;
    const std::from_chars_result r = std::from_chars(p, end, values[j]);
    // A number that does not fit a long also ends here. With count 3, the text "1 0" leaves p at
    // end on the third pass and the message reports 2 values, while "1 x 0" reports value 2 as not
    // a number.
    if (r.ec != std::errc())
      fatalError("Error reading " + path + ": " +
                 (p == end ? "it holds " + countOf(j, "value") + ", but graph.nodes holds " + countOf(count, "unitig") +
                                 " (one value per unitig is needed)"
                           : "value " + std::to_string(j + 1) + " is not a number") +
                 "; the file is damaged (was the disk full?). Run TOVRIN again into a new output folder.");
    // Parsing resumes right behind the last character used; text after the last requested value is
    // not examined.
    p = r.ptr;
  }
  return values;
}

namespace {

void writeHeader(BlockWriter& out) {
  out << "ps";
  for (const Strain& strain : *strains) out << ' ' << strain.id;
  out << '\n';
}

// Completes a line whose label the caller has already written. Each value becomes a single
// character, so it must lie between 0 and 9; the re-coded matrix holds only 0 and 1.
void writeValues(BlockWriter& out, const std::uint8_t* row, std::size_t columns) {
  for (std::size_t i = 0; i < columns; i++) out << ' ' << char('0' + row[i]);
  out << '\n';
}

}  // namespace

std::vector<int> recodeRows(PresenceMatrix& matrix) {
  std::vector<int> weights(matrix.rows, 1);
  for (std::size_t j = 0; j < matrix.rows; j++) {
    std::uint8_t* row = matrix.row(j);
    std::size_t ones = 0;
    // Reduces counts to 0 or 1 and sums them in the same pass. The inversion below relies on this,
    // since 1 - row[i] would wrap around for a count of 2 or more.
    for (std::size_t i = 0; i < matrix.columns; i++) ones += (row[i] = row[i] != 0);
    // The row 1 1 0 1 has three 1s and one 0, so it becomes 0 0 1 0 with weight -1. A tie such as
    // 1 1 0 0 stays as it is with weight 1.
    if (matrix.columns - ones < ones) {
      for (std::size_t i = 0; i < matrix.columns; i++) row[i] = 1 - row[i];
      weights[j] = -1;
    }
  }
  return weights;
}

void generate_XU(const std::string& filename, const PresenceMatrix& matrix, int nbCores) {
  // Blocks of lines are formatted in parallel and written in order.
  constexpr std::size_t kRowsPerBlock = 1 << 12;
  // Rounds up so that a partial last block gets its own string: 5000 rows give (5000 + 4095) /
  // 4096 = 2 blocks.
  std::vector<std::string> blocks((matrix.rows + kRowsPerBlock - 1) / kRowsPerBlock);
  // The chunk size equals kRowsPerBlock, so b / kRowsPerBlock gives each chunk a string of its own
  // and no lock is needed. Changing one size without the other would make chunks share a string or
  // leave the array.
  parallelForChunks(nbCores, matrix.rows, [&](std::uint64_t b, std::uint64_t e) {
    std::string& text = blocks[b / kRowsPerBlock];
    char digits[24];
    for (std::uint64_t j = b; j < e; j++) {
      text.append(digits, std::to_chars(digits, digits + sizeof digits, j).ptr);
      const std::uint8_t* row = matrix.row(j);
      for (std::size_t i = 0; i < matrix.columns; i++) {
        text += ' ';
        text += char('0' + row[i]);
      }
      text += '\n';
    }
  }, kRowsPerBlock);
  BlockWriter out(filename);
  writeHeader(out);
  for (const std::string& block : blocks) out << block;
  out.close();
}

PatternToUnitigIds getUnitigsWithSamePattern(const PresenceMatrix& matrix) {
  // Group equal rows (in first-appearance order), then number the groups in lexicographic order.
  std::unordered_map<std::string_view, std::size_t> groupOf;
  std::vector<std::size_t> representative;
  std::vector<std::vector<int>> members;
  for (std::size_t j = 0; j < matrix.rows; j++) {
    const std::string_view row(reinterpret_cast<const char*>(matrix.row(j)), matrix.columns);
    // The number offered is that of the next new group. If an equal row is already present,
    // emplace keeps the old entry and found.first leads to its group.
    auto found = groupOf.emplace(row, representative.size());
    if (found.second) {
      representative.push_back(j);
      members.emplace_back();
    }
    members[found.first->second].push_back((int)j);
  }
  std::vector<std::size_t> order(representative.size());
  for (std::size_t g = 0; g < order.size(); g++) order[g] = g;
  // Groups hold distinct rows, so no two compare equal and the numbering is fully determined. Rows
  // 01, 00, 01 form the groups {0, 2} and {1}; after sorting, pattern 0 is {1} and pattern 1 is
  // {0, 2}.
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return std::lexicographical_compare(matrix.row(representative[a]), matrix.row(representative[a]) + matrix.columns,
                                        matrix.row(representative[b]), matrix.row(representative[b]) + matrix.columns);
  });
  PatternToUnitigIds patterns;
  for (std::size_t g : order) {
    patterns.representative.push_back(representative[g]);
    patterns.unitigIds.push_back(std::move(members[g]));
  }
  return patterns;
}

void generate_unique_id_to_original_ids(const std::string& uniqueToAllRowsPath, const std::string& patternToNbUnitigsPath,
                                        const std::string& unitigToPatternPath, const PatternToUnitigIds& patterns) {
  BlockWriter uniqueToAll(uniqueToAllRowsPath), patternToNb(patternToNbUnitigsPath), unitigToPattern(unitigToPatternPath);
  for (std::size_t p = 0; p < patterns.size(); p++) {
    // For the patterns {1} and {0, 2}, the first file gets the lines "1 " and "0 2 ", the second
    // "0 1" and "1 2", and the third "1 0", "0 1" and "2 1". In the first file, only the line's
    // position tells the pattern.
    for (int u : patterns.unitigIds[p]) {
      uniqueToAll << u << ' ';
      unitigToPattern << u << ' ' << p << '\n';
    }
    uniqueToAll << '\n';
    patternToNb << p << ' ' << patterns.unitigIds[p].size() << '\n';
  }
  uniqueToAll.close();
  patternToNb.close();
  unitigToPattern.close();
}

void generate_XU_unique(const std::string& filename, const PatternToUnitigIds& patterns, const PresenceMatrix& matrix) {
  BlockWriter out(filename);
  writeHeader(out);
  for (std::size_t p = 0; p < patterns.size(); p++) {
    out << p;
    writeValues(out, matrix.row(patterns.representative[p]), matrix.columns);
  }
  out.close();
}

void generateBugwasInput(const std::vector<std::string>& allReadFilesNames, const std::string& step1,
                         const std::string& tmpFolder, int nbContigs, int nbCores) {
  std::cerr << std::endl << std::endl << "[Generating bugwas and gemma input]..." << std::endl;
  const std::size_t N = allReadFilesNames.size(), rows = nbContigs > 0 ? (std::size_t)nbContigs : 0;
  // The header takes its ids from strains while the rows have N columns, and phenotypes are looked
  // up by column below, so differing sizes would misalign the output or read out of range.
  if (strains->size() != N)
    fatalError("The strain list (" + std::to_string(strains->size()) + " strains) and " + tmpFolder + "/readsFile (" +
               std::to_string(N) + " files) disagree.");
  {
    BlockWriter out(step1 + "/bugwas_input.id_phenotype");
    out << "ID\tpheno\n";
    for (const Strain& strain : *strains) out << strain.id << '\t' << strain.phenotype << '\n';
    out.close();
  }

  // The presence files, one strain a column. They hold 0 and 1 (a count is kept up to 255).
  PresenceMatrix raw;
  raw.rows = rows;
  raw.columns = N;
  raw.values.assign(rows * N, 0);
  {
    // Each task fills only its own strain's column. The matrix is then filled by ranges of rows,
    // so threads write separate parts of it, and the columns are freed at the end of this block.
    std::vector<std::vector<std::uint8_t>> columns(N);
    parallelForChunks(nbCores, N, [&](std::uint64_t b, std::uint64_t e) {
      for (std::uint64_t i = b; i < e; i++) {
        const std::vector<long> values = readPresenceValues(tmpFolder + "/XU_strain_" + std::to_string(i), rows);
        columns[i].resize(rows);
        // Clamping comes before the narrowing cast, which would otherwise turn a count of 256 into
        // 0 and so presence into absence.
        for (std::size_t j = 0; j < rows; j++) columns[i][j] = (std::uint8_t)std::min<long>(std::max<long>(values[j], 0), 255);
      }
    }, 1);
    parallelForChunks(nbCores, rows, [&](std::uint64_t b, std::uint64_t e) {
      for (std::uint64_t j = b; j < e; j++)
        for (std::size_t i = 0; i < N; i++) raw.row(j)[i] = columns[i][j];
    }, 1 << 12);
  }
  // recodeRows() overwrites its argument, and the counters further down still need the original
  // counts, so it works on a copy.
  PresenceMatrix XUbinary = raw;
  {
    const std::vector<int> weights = recodeRows(XUbinary);
    BlockWriter out(step1 + "/weight_correction");
    for (int w : weights) out << w << '\n';
    out.close();
  }
  generate_XU(step1 + "/bugwas_input.all_rows.binary", XUbinary, nbCores);
  {
    const PatternToUnitigIds patterns = getUnitigsWithSamePattern(XUbinary);
    generate_unique_id_to_original_ids(step1 + "/bugwas_input.unique_rows_to_all_rows.binary",
                                       step1 + "/gemma_input.pattern_to_nb_of_unitigs.binary",
                                       step1 + "/gemma_input.unitig_to_pattern.binary", patterns);
    generate_XU_unique(step1 + "/bugwas_input.unique_rows.binary", patterns, XUbinary);
  }
  // Frees the re-coded matrix, no longer needed once its files are written, before the counters
  // take up memory.
  XUbinary = PresenceMatrix();
  std::cerr << "[Generating bugwas and gemma input] - Done!" << std::endl;
  std::cerr << "[Generating unitigs2PhenoCounter...]" << std::endl;

  // Counter j counts the phenotype of each strain in which unitig j is present (the raw values,
  // not the re-coded ones), in strain order. Each strain's phenotype is read once; adding it with a
  // count v does what PhenoCounter::add does (v values, or v more NA), and a count 0 adds nothing.
  std::vector<std::pair<double, bool>> phenotypes;
  for (const Strain& strain : *strains) phenotypes.push_back(is_number(strain.phenotype));
  std::vector<PhenoCounter> counters(rows);
  parallelForChunks(nbCores, rows, [&](std::uint64_t b, std::uint64_t e) {
    for (std::uint64_t j = b; j < e; j++) {
      const std::uint8_t* row = raw.row(j);
      PhenoCounter& counter = counters[j];
      std::size_t values = 0;
      // Sums the numeric values first so that the reserve below allocates once. Counts 1 4 2 with
      // phenotypes 3.5, NA, 1.0 give 1 + 2 = 3 values (3.5, 1.0, 1.0) and raise NA by 4.
      for (std::size_t i = 0; i < N; i++) values += phenotypes[i].second ? row[i] : 0;
      counter.phenotypes.reserve(values);
      for (std::size_t i = 0; i < N; i++) {
        if (row[i] == 0) continue;
        if (phenotypes[i].second) counter.phenotypes.insert(counter.phenotypes.end(), row[i], phenotypes[i].first);
        else counter.NA += row[i];
      }
    }
  }, 1 << 12);
  raw = PresenceMatrix();
  const std::string countersPath = step1 + "/unitigs2PhenoCounter";
  {
    std::ofstream file;
    openFileForWriting(countersPath, file);
    saveCounters(file, counters, nbCores);
    closeFileForWriting(countersPath, file);
  }
  Strain::createPhenotypeCounter(step1 + "/phenoCounter", *strains);
  std::cerr << "[Generating unitigs2PhenoCounter...] - Done!" << std::endl;
}
