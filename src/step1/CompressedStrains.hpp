#pragma once
// Integrity of gzip-compressed strain files. The graph library reads a compressed file up to the
// first fault without a word, so a truncated or damaged strain would come in as a shorter one;
// every compressed strain is therefore decompressed once, in parallel, before the graph is built.
#include <string>
#include <vector>

struct Strain;

// What is wrong with the gzip file at `path`, or the empty text when it decompresses whole: every
// member to its end, with matching checksums and lengths. Data after the last member that does not
// start another one is ignored, as the library ignores it.
std::string gzipDamage(const std::string& path);

// Checks every strain whose file starts with the gzip signature, on `nbCores` threads. The first
// damaged strain in strain order ends the run through fatalError, naming the strain, its file and
// the fault.
void checkCompressedStrains(const std::vector<Strain>& strains, int nbCores);

// The message of that stop.
std::string damagedStrainMessage(const Strain& strain, const std::string& damage);
