// The strains file: a header line, then id, phenotype and FASTA path per line.
#include <cmath>
#include <iostream>
#include <set>
#include <sstream>
#include "Utils.hpp"
#include "global.hpp"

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

}  // namespace

void checkStrainsFile(const std::string& strainsFile) {
  std::ifstream file;
  openFileForReading(strainsFile, file);

  std::vector<Strain> kept;
  std::set<std::string> seenIds;
  std::string line;
  std::getline(file, line);  // the header, whatever it holds
  while (std::getline(file, line)) {
    if (line.empty()) continue;
    std::istringstream row(line);
    std::string id, phenotype, path;
    row >> id >> phenotype >> path;

    if (!seenIds.insert(id).second) fatalError("Duplicated IDs in " + strainsFile + ": " + id + "\n");

    const std::pair<double, bool> number = is_number(phenotype);
    if (!number.second && phenotype != "NA")
      fatalError("Phenotype not allowed: " + phenotype +
                 " . The only allowed values for phenotypes are real numbers or NA.\n");
    if (number.second) refuseNonFinitePhenotype(strainsFile, id, phenotype, number.first);

    {
      std::ifstream sequences;
      openFileForReading(path, sequences);
    }

    if (phenotype != "NA" || keepNA) {
      kept.push_back(Strain{id, phenotype, boost::filesystem::canonical(path).string()});
    } else {
      std::cerr << "[WARNING] Skipping strain " << id << " because its phenotype is NA and " << STR_KEEP_NA
                << " is not set." << std::endl;
    }
  }
  file.close();
  if (strains == nullptr) strains = new std::vector<Strain>(std::move(kept));
}
