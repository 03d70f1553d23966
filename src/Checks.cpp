// The per-step parameter checks and the probes of the external programs.
#include <iostream>
#include <boost/algorithm/string/replace.hpp>
#include "Blast.hpp"
#include "SFF.hpp"
#include "Utils.hpp"
#include "global.hpp"

using gatb::core::tools::misc::impl::Tool;

namespace {

// True when the parsed input holds the option at all, whatever its value.
bool given(Tool* tool, const char* option) { return tool->getInput()->get(option) != nullptr; }

std::string optionText(Tool* tool, const char* option) { return tool->getInput()->getStr(option); }

// Callers append names such as "/step3" to the result, so a slash at the end has to go first.
std::string outputFolder(Tool* tool) { return stripLastSlashIfExists(optionText(tool, STR_OUTPUT)); }

// The option's text may hold a placeholder for the library folder; each occurrence becomes
// TOVRIN_lib, and a path without it stays as given.
std::string resolveToolPath(Tool* tool, const char* option) {
  std::string path = optionText(tool, option);
  boost::replace_all(path, "<TOVRIN_lib>", TOVRIN_lib);
  return path;
}

// Reads the global blastPath, so that path must be resolved before the first call. databaseOption
// goes into the error text only, to tell the user which option made the program necessary.
void probeBlastProgram(const std::string& program, const char* databaseOption) {
  executeCommand(shellQuote(blastPath + "/" + program) + " -version", false,
                 "You want to annotate the output subgraphs with " + std::string(databaseOption) + " , but " +
                     blastPath + "/" + program +
                     " does not work. You can install a version of the Blast suite that works on your system" +
                     " and tell TOVRIN to use it through the parameter " + STR_BLAST_PATH + " .");
}

}  // namespace

// Resolves the four program paths into globals before the first probe, since probeBlastProgram
// reads blastPath from there. GEMMA and Rscript are probed on each call, the Blast programs only
// when a database option is given, and phantomjs only when the preview is wanted.
void checkExecutables(Tool* tool) {
  gemmaPath = resolveToolPath(tool, STR_GEMMA_PATH);
  blastPath = resolveToolPath(tool, STR_BLAST_PATH);
  phantomjsPath = resolveToolPath(tool, STR_PHANTOMJS_PATH);
  RscriptPath = resolveToolPath(tool, STR_RSCRIPT_PATH);

  executeCommand(shellQuote(gemmaPath), false,
                 gemmaPath +
                     " does not work, but it is required. You can install a version of GEMMA that works on your "
                     "system and tell TOVRIN to use it through the parameter " +
                     STR_GEMMA_PATH + " .");
  executeCommand(shellQuote(RscriptPath) + " --version", false,
                 RscriptPath +
                     " does not work, but it is required. You can install a version of R that works on your system "
                     "and tell TOVRIN to use it through the parameter " +
                     STR_RSCRIPT_PATH + " .");
  // With both databases given, makeblastdb is probed twice, once per option, so each block is
  // complete when only one is given.
  if (given(tool, STR_NUCLEOTIDE_DB)) {
    probeBlastProgram("makeblastdb", STR_NUCLEOTIDE_DB);
    probeBlastProgram("blastn", STR_NUCLEOTIDE_DB);
  }
  if (given(tool, STR_PROTEIN_DB)) {
    probeBlastProgram("makeblastdb", STR_PROTEIN_DB);
    probeBlastProgram("blastx", STR_PROTEIN_DB);
  }
  if (!given(tool, STR_NO_PREVIEW)) {
    executeCommand(shellQuote(phantomjsPath) + " --version", false,
                   phantomjsPath +
                       " does not work, TOVRIN cant produce the components preview on the summary output page." +
                       " Either you get a version of phantomjs that works on your system (TOVRIN was tested with "
                       "version 2.1.1) and tell TOVRIN to use it through the parameter " +
                       STR_PHANTOMJS_PATH + " , or you can choose to not produce the components preview through "
                       "the parameter " + STR_NO_PREVIEW + " .");
  }
}

// Has to run before checkParametersStatisticalTest, which reads the skip2 and hasNewickFile set
// here. The flags are stored ahead of the early return, so they hold even when Step 1 is skipped.
void checkParametersBuildDBG(Tool* tool) {
  skip1 = given(tool, STR_SKIP1);
  skip2 = given(tool, STR_SKIP2);
  keepNA = given(tool, STR_KEEP_NA);
  hasNewickFile = given(tool, STR_NEWICK_PATH);
  // Step 2 cannot be skipped alone: with only skip2 given, skip1 becomes true as well and the
  // function returns below.
  if (skip2) skip1 = true;
  // Returning here also leaves out the test of the output folder, so a skipped Step 1 accepts a
  // folder that already exists.
  if (skip1) {
    std::cerr << "Skipping Step 1!" << std::endl;
    return;
  }

  checkExecutables(tool);
  checkStrainsFile(optionText(tool, STR_STRAINS_FILE));

  // A file, a dangling link or anything else at the path counts as existing.
  const std::string output = outputFolder(tool);
  if (!boost::filesystem::exists(boost::filesystem::symlink_status(output))) {
    createFolder(output);
    return;
  }
  fatalError("Could not create dir " + output +
             " - path already exists. Remove it and re-run the tool, or use -skip1 or -skip2 parameters.");
}

void checkParametersStatisticalTest(Tool* tool) {
  if (skip2) {
    std::cerr << "Skipping Step 2!" << std::endl;
    return;
  }
  // Step 1 may have been skipped and its probes with it, so the paths are resolved and probed here
  // too.
  checkExecutables(tool);
  if (hasNewickFile) {
    const std::string newick = optionText(tool, STR_NEWICK_PATH);
    if (!boost::filesystem::exists(newick)) fatalError("Error locating newick tree file path: " + newick);
  }
  parseSFF(optionText(tool, STR_SFF));
}

// Consults no skip flag. It resolves the program paths again because, with skip2 set, both earlier
// checks return before checkExecutables.
void checkParametersGenerateOutput(Tool* tool) {
  checkExecutables(tool);

  const std::string output = outputFolder(tool);
  // Parents come before their subfolders, and step3 before the makeblastdb calls below, which
  // receive it as their folder.
  createFolder(output + "/step3");
  createFolder(output + "/step3" + "/tmp");
  removeOldAndCreateFolder(output + "/visualisations", "maybe previous visualisations?");
  createFolder(output + "/visualisations" + "/components");
  removeOldAndCreateFolder(output + "/textualOutput", "maybe previous textual output?");
  createFolder(output + "/textualOutput" + "/components");

  if (given(tool, STR_NUCLEOTIDE_DB)) {
    nucleotideDBPath = Blast::makeblastdb("nucl", optionText(tool, STR_NUCLEOTIDE_DB), output + "/step3");
    thereIsNucleotideDB = true;
  }
  if (given(tool, STR_PROTEIN_DB)) {
    proteinDBPath = Blast::makeblastdb("prot", optionText(tool, STR_PROTEIN_DB), output + "/step3");
    thereIsProteinDB = true;
  }
  noPreview = given(tool, STR_NO_PREVIEW);
  phenotypeThreshold = tool->getInput()->getDouble(STR_PHENOTYPE_THRESHOLD);
  // Parsed here as well, since a skipped Step 2 returns before its own parseSFF call.
  parseSFF(optionText(tool, STR_SFF));
}
