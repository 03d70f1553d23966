// The strains file: a header line, then id, phenotype and FASTA path per line.
#include <sys/stat.h>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include "common/SequenceFileStart.hpp"
#include "common/Utils.hpp"
#include "common/global.hpp"

namespace {

// Phenotypes are saved in the counters' text archives, which cannot read back nan or inf: such a value
// would only surface as an unreadable archive in Step 3, after all the work of Steps 1 and 2.
void refuseNonFinitePhenotype(const std::string& strainsFile, const std::string& id, const std::string& phenotype,
                              double value) {
  if (std::isfinite(value)) return;
  fatalError("Phenotype not allowed: " + phenotype + " (strain " + id + " in " + strainsFile +
             "). Phenotypes must be finite real numbers: replace it by a finite number, or by NA if the phenotype "
             "of this strain is unknown.\n");
}

// A phenotype is read as its leading number ("1x" is 1, "0,7" is 0): say so when text is left over,
// since a decimal comma or a typo would otherwise change the analysis without a word.
void warnAboutIgnoredText(const std::string& id, const std::string& phenotype, double value) {
  if (numberPrefixLength(phenotype) == phenotype.size()) return;
  std::cerr << "[WARNING] phenotype '" << phenotype << "' of strain " << id << " is read as " << shortestText(value)
            << std::endl;
}

// Whether a line is text: no control characters other than blanks. Bytes above ASCII are text in
// any encoding (a Latin-1 "souch\xe9_01" from a spreadsheet export as much as UTF-8).
bool isText(const std::string& line) {
  return std::none_of(line.begin(), line.end(), [](unsigned char c) {
    return (c < 0x20 && !std::isspace(c)) || c == 0x7f;
  });
}

std::string noStrainMessage(const std::string& strainsFile, bool anyRow) {
  if (anyRow)
    return "No strain is left to analyse: every strain of " + strainsFile + " has the phenotype NA and " +
           STR_KEEP_NA + " is not set. Give the strains their phenotypes, or use " + STR_KEEP_NA +
           " to keep the strains with phenotype NA.";
  return "No strain is left to analyse: " + strainsFile +
         " holds no strain after its header line. Add one line per strain: its ID, its phenotype and the path "
         "of its multi-fasta file.";
}

// The rows of the strains file, its header line going to `header`. A folder, or a file that cannot be
// opened, ends the run.
std::vector<StrainRow> readStrainsFile(const std::string& strainsFile, std::string& header) {
  // A folder opens like a file but reads as empty.
  boost::system::error_code error;
  if (boost::filesystem::is_directory(strainsFile, error))
    fatalError("No strain is left to analyse: " + strainsFile + " is a folder. Give " + STR_STRAINS_FILE +
               " the text file that lists the strains.");
  std::ifstream file;
  openFileForReading(strainsFile, file);
  std::vector<StrainRow> rows = readStrainRows(file, &header);
  file.close();
  return rows;
}

// The checks of one row that need nothing but the strains file: its three columns, an ID not seen
// before (it is added to `seenIds`), a phenotype that is a finite real number or NA. A fault ends the run.
void checkRow(const std::string& strainsFile, const StrainRow& row, bool firstRow, const std::string& header,
              std::set<std::string>& seenIds) {
  const std::string fault = strainRowFault(strainsFile, row, firstRow, header);
  if (!fault.empty()) fatalError(fault);
  if (!seenIds.insert(row.id).second) fatalError("Duplicated IDs in " + strainsFile + ": " + row.id + "\n");

  const std::pair<double, bool> number = is_number(row.phenotype);
  if (!number.second && row.phenotype != "NA")
    fatalError("Phenotype not allowed: " + row.phenotype +
               " . The only allowed values for phenotypes are real numbers or NA.\n");
  if (number.second) refuseNonFinitePhenotype(strainsFile, row.id, row.phenotype, number.first);
}

}  // namespace

std::vector<StrainRow> readStrainRows(std::istream& in, std::string* header) {
  std::vector<StrainRow> rows;
  std::string line;
  std::getline(in, line);  // the header, whatever it holds
  if (header != nullptr) *header = line;
  int number = 1;
  while (std::getline(in, line)) {
    number++;
    if (std::all_of(line.begin(), line.end(), [](unsigned char c) { return std::isspace(c); })) continue;
    std::istringstream row(line);
    StrainRow r;
    row >> r.id >> r.phenotype >> r.path;
    r.fields = r.path.empty() ? (r.phenotype.empty() ? 1 : 2) : 3;
    r.line = number;
    r.text = line.back() == '\r' ? line.substr(0, line.size() - 1) : line;
    rows.push_back(r);
  }
  return rows;
}

std::string strainRowFault(const std::string& strainsFile, const StrainRow& row, bool firstRow,
                           const std::string& header) {
  const std::string notAStrainsFile = strainsFile + " is not a strains file: its line " + std::to_string(row.line) +
                                      " is not \"id phenotype path\" but ";
  const std::string fix = ". Give " + std::string(STR_STRAINS_FILE) +
                          " the text file that lists the strains: a header line, then one line per strain with its "
                          "ID, its phenotype and the path of its multi-fasta file.";
  if (!isText(row.text)) return notAStrainsFile + "binary data" + fix;
  if (row.fields == 3) return "";
  const bool sequenceHeader = row.id[0] == '>' || row.id[0] == '@' ||
                              (firstRow && !header.empty() && (header[0] == '>' || header[0] == '@'));
  if (sequenceHeader) return notAStrainsFile + "a line of a FASTA or FASTQ file" + fix;
  const std::size_t shown = 80;
  const std::string text = row.text.size() > shown ? row.text.substr(0, shown) + "..." : row.text;
  return "Line " + std::to_string(row.line) + " of " + strainsFile + " has no " +
         (row.fields == 1 ? "phenotype and no path" : "path") + ": \"" + text +
         "\". Each line after the header gives a strain's ID, its phenotype (a real number or NA) and the path of "
         "its multi-fasta file, separated by blanks or tabs.";
}

void checkStrainsFile(const std::string& strainsFile) {
  std::string header;
  const std::vector<StrainRow> rows = readStrainsFile(strainsFile, header);

  std::vector<Strain> kept;
  std::set<std::string> seenIds;
  for (const StrainRow& row : rows) {
    checkRow(strainsFile, row, &row == &rows.front(), header, seenIds);
    const std::pair<double, bool> number = is_number(row.phenotype);

    // A pipe (a FIFO, or a process substitution such as <(zcat x.fa.gz)) can be read only once,
    // and opening a FIFO that nothing writes to would wait forever.
    struct stat info;
    if (::stat(row.path.c_str(), &info) == 0 && (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode))) {
      const Strain strain{row.id, row.phenotype, boost::filesystem::absolute(row.path).string()};
      fatalError(refusedStrainMessage(strain, std::string("is ") + (S_ISFIFO(info.st_mode) ? "a pipe" : "a socket") +
                                                  ", not a regular file: Step 1 reads a strain's file more than once"));
    }
    {
      std::ifstream sequences;
      openFileForReading(row.path, sequences);
    }
    if (number.second) warnAboutIgnoredText(row.id, row.phenotype, number.first);

    if (row.phenotype != "NA" || keepNA) {
      const Strain strain{row.id, row.phenotype, boost::filesystem::canonical(row.path).string()};
      // The graph library reads only the kept strains; one it cannot open would stop it with a bare
      // "Unable to open bank" after the output folder was made.
      const std::string fault = sequenceFileFault(strain.path);
      if (!fault.empty()) fatalError(refusedStrainMessage(strain, fault));
      kept.push_back(strain);
    } else {
      std::cerr << "[WARNING] Skipping strain " << row.id << " because its phenotype is NA and " << STR_KEEP_NA
                << " is not set." << std::endl;
    }
  }
  // Step 1 cannot build anything from no strain (the library fails with an obscure message), and
  // the output folder would be left behind to block the corrected run.
  if (kept.empty()) fatalError(noStrainMessage(strainsFile, !rows.empty()));
  if (strains == nullptr) strains = new std::vector<Strain>(std::move(kept));
}

std::vector<StrainRow> checkedStrainRows(const std::string& strainsFile) {
  std::string header;
  const std::vector<StrainRow> rows = readStrainsFile(strainsFile, header);
  std::set<std::string> seenIds;
  for (const StrainRow& row : rows) checkRow(strainsFile, row, &row == &rows.front(), header, seenIds);
  if (rows.empty()) fatalError(noStrainMessage(strainsFile, false));
  return rows;
}

std::string tooFewPhenotypesMessage(const std::vector<Strain>& strains) {
  const std::size_t withPhenotype = static_cast<std::size_t>(
      std::count_if(strains.begin(), strains.end(), [](const Strain& s) { return s.phenotype != "NA"; }));
  if (withPhenotype >= 3) return "";
  return "Only " + std::to_string(withPhenotype) +
         " strain(s) have a phenotype; the association test needs at least 3. Give more strains a real-number "
         "phenotype in the strains file";
}

std::string strainDifferences(const std::vector<StrainRow>& now, const std::vector<StrainRow>& step1) {
  std::map<std::string, std::string> before;
  for (const StrainRow& r : step1) before.emplace(r.id, r.phenotype);
  std::set<std::string> seen;
  std::vector<std::string> differences;
  for (const StrainRow& r : now) {
    if (!seen.insert(r.id).second) continue;
    const auto it = before.find(r.id);
    if (it == before.end()) {
      // Step 1 leaves out the strains with phenotype NA unless -keepNA was given.
      if (r.phenotype != "NA") differences.push_back(r.id + " (not in Step 1)");
      continue;
    }
    const std::pair<double, bool> a = is_number(r.phenotype), b = is_number(it->second);
    const bool same = a.second && b.second ? a.first == b.first : r.phenotype == it->second;
    if (!same) differences.push_back(r.id + " (phenotype " + it->second + " in Step 1, " + r.phenotype + " now)");
  }
  for (const StrainRow& r : step1)
    if (seen.insert(r.id).second) differences.push_back(r.id + " (in Step 1, not in the strains file)");

  const std::size_t shown = 10;
  std::string text;
  for (std::size_t i = 0; i < differences.size() && i < shown; ++i) text += (i ? ", " : "") + differences[i];
  if (differences.size() > shown) text += " and " + std::to_string(differences.size() - shown) + " more";
  return text;
}
