// Phenotype counters and the counter of all strains (a Boost text archive).
#include "common/PhenoCounter.hpp"
#include <sstream>
#include <boost/archive/text_oarchive.hpp>
#include "common/Utils.hpp"

void PhenoCounter::add(const std::string& phenotype, int count) {
  const std::pair<double, bool> number = is_number(phenotype);
  if (!number.second) {
    NA += count;
    return;
  }
  for (int i = 0; i < count; ++i) phenotypes.push_back(number.first);
}

void Strain::createPhenotypeCounter(const std::string& filename, const std::vector<Strain>& strains) {
  PhenoCounter counter;
  for (const Strain& strain : strains) counter.add(strain.phenotype, 1);

  std::ofstream file;
  openFileForWriting(filename, file);
  // The archive is made in memory first: Boost's archive misbehaves on a stream that fails while it
  // closes, and a failed write (a full disk) must end the run instead of leaving a cut file behind.
  std::ostringstream text;
  {
    boost::archive::text_oarchive archive(text);
    archive << counter;
  }  // the archive writes its final line feed when it closes
  file << text.str();
  closeFileForWriting(filename, file);
}
