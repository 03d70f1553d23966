#pragma once
// Opening the strains' sequence files as the library's banks, whatever their paths hold.
//
// The library reads paths as text in three places where that breaks on real paths:
//  - its option strings are split on blanks, so a graph store folder with a blank needs another name;
//  - its bank registry reads a comma in a path as a list of files;
//  - it decides that a file is gzip-compressed from the first "gz" in the path (a folder named gz,
//    or a compressed file not ending in .gz, makes it size the file wrongly; a graph of such files
//    only fails with "Empty bank").
// Here each strain file is opened directly with the library's FASTA/FASTQ reader, and a compressed
// file whose path the library would misjudge is given through a link with a neutral name in the
// temporary folder,
// reached through the folder's open descriptor (/proc/self/fd/N/strain_<i>.gz), so that no text of
// the user's paths reaches the library.
#include <string>
#include <vector>
#include <gatb/gatb_core.hpp>

class StrainBanks {
 public:
  // `paths`: the strains' sequence files in strain order; `aliasFolder`: an existing folder for the
  // links (step1/tmp). Links are made here; a link that cannot be made ends the run through fatalError.
  StrainBanks(const std::vector<std::string>& paths, const std::string& aliasFolder);
  ~StrainBanks();
  StrainBanks(const StrainBanks&) = delete;
  StrainBanks& operator=(const StrainBanks&) = delete;

  std::size_t size() const { return paths.size(); }
  // The path handed to the library for strain i: the file itself or its link.
  const std::string& bankPath(std::size_t i) const { return bankPaths[i]; }
  // A new bank over strain i (reference count 0), read by the library's FASTA/FASTQ reader whatever
  // the library's format guess makes of the file. Safe to call from several threads. Raises the
  // library's Exception "Unable to open bank '<path>' ..." when the file cannot be opened.
  gatb::core::bank::IBank* open(std::size_t i) const;

 private:
  std::vector<std::string> paths, bankPaths;
  int aliasFolderFd = -1;
};

// Whether the library takes `path` for a gzip file: the first "gz" in it ends it.
bool libraryTakesForGzip(const std::string& path);
// Whether the file starts with the gzip signature (false when it cannot be read).
bool startsWithGzipSignature(const std::string& path);
// A name of `folder` without white space, for the library's option strings: the folder itself, or
// /proc/self/fd/N on a descriptor of it that stays open for the rest of the process.
std::string blankFreeFolderPath(const std::string& folder);
