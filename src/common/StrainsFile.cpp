// The strains file: a header line, then id, phenotype and FASTA path per line.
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

std::string noStrainMessage(const std::string& strainsFile, bool anyRow) {
  if (anyRow)
    return "No strain is left to analyse: every strain of " + strainsFile + " has the phenotype NA and " +
           STR_KEEP_NA + " is not set. Give the strains their phenotypes, or use " + STR_KEEP_NA +
           " to keep the strains with phenotype NA.";
  return "No strain is left to analyse: " + strainsFile +
         " holds no strain after its header line. Add one line per strain: its ID, its phenotype and the path "
         "of its multi-fasta file.";
}

}  // namespace

std::vector<StrainRow> readStrainRows(std::istream& in) {
  std::vector<StrainRow> rows;
  std::string line;
  std::getline(in, line);  // the header, whatever it holds
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::istringstream row(line);
    StrainRow r;
    row >> r.id >> r.phenotype >> r.path;
    rows.push_back(r);
  }
  return rows;
}

void checkStrainsFile(const std::string& strainsFile) {
  // A folder opens like a file but reads as empty.
  boost::system::error_code error;
  if (boost::filesystem::is_directory(strainsFile, error))
    fatalError("No strain is left to analyse: " + strainsFile + " is a folder. Give " + STR_STRAINS_FILE +
               " the text file that lists the strains.");
  std::ifstream file;
  openFileForReading(strainsFile, file);
  const std::vector<StrainRow> rows = readStrainRows(file);
  file.close();

  std::vector<Strain> kept;
  std::set<std::string> seenIds;
  for (const StrainRow& row : rows) {
    if (!seenIds.insert(row.id).second) fatalError("Duplicated IDs in " + strainsFile + ": " + row.id + "\n");

    const std::pair<double, bool> number = is_number(row.phenotype);
    if (!number.second && row.phenotype != "NA")
      fatalError("Phenotype not allowed: " + row.phenotype +
                 " . The only allowed values for phenotypes are real numbers or NA.\n");
    if (number.second) refuseNonFinitePhenotype(strainsFile, row.id, row.phenotype, number.first);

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
