// The per-step parameter checks and the probes of the external programs.
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstring>
#include <iostream>
#include <boost/algorithm/string/replace.hpp>
#include "common/OutputPath.hpp"
#include "common/RemoveOnFailure.hpp"
#include "common/PatternFromStats.hpp"
#include "common/ReportFolders.hpp"
#include "common/RunLock.hpp"
#include "common/SFF.hpp"
#include "common/SequenceKind.hpp"
#include "common/Step1Files.hpp"
#include "common/ToolFrame.hpp"
#include "common/Utils.hpp"
#include "common/global.hpp"
// The one link from common/ into a step: the Step-3 check builds the annotation databases
// before any report work, so that a bad database stops the run before the new report is begun.
#include "step3/Blast.hpp"

using gatb::core::tools::misc::impl::Tool;

namespace {

bool given(Tool* tool, const char* option) { return tool->getInput()->get(option) != nullptr; }

std::string optionText(Tool* tool, const char* option) { return tool->getInput()->getStr(option); }

std::string outputFolder(Tool* tool) { return outputFolderOfRun(optionText(tool, STR_OUTPUT)); }

std::string resolveToolPath(Tool* tool, const char* option) {
  std::string path = optionText(tool, option);
  boost::replace_all(path, "<TOVRIN_lib>", TOVRIN_lib);
  return path;
}

void probeBlastProgram(const std::string& program, const char* databaseOption) {
  executeCommand(shellQuote(blastPath + "/" + program) + " -version", false,
                 "You want to annotate the output subgraphs with " + std::string(databaseOption) + " , but " +
                     blastPath + "/" + program +
                     " does not work. You can install a version of the Blast suite that works on your system" +
                     " and tell TOVRIN to use it through the parameter " + STR_BLAST_PATH + " .");
}

// The library's own verbosity option, read as an integer like ours.
const char* const kVerboseOption = "-verbose";

std::string notANumberMessage(const char* option, const std::string& value, const std::string& kind,
                              const std::string& fix) {
  return "Error on " + std::string(option) + " parameter: '" + value + "' is not " + kind + ". Give " + option +
         " " + fix + ".";
}

// The integer options: a value that is not wholly an integer would be read as its leading digits
// (or as 0), which silently changes the analysis.
int checkedIntegerOption(Tool* tool, const char* option) {
  const std::string value = optionText(tool, option);
  long long n = 0;
  if (!readWholeInteger(value, n)) fatalError(notANumberMessage(option, value, "an integer", "a whole number"));
  if (n < INT_MIN || n > INT_MAX)
    fatalError("Error on " + std::string(option) + " parameter: '" + value + "' is out of range.");
  return static_cast<int>(n);
}

double checkedRealOption(Tool* tool, const char* option) {
  const std::string value = optionText(tool, option);
  double x = 0;
  if (!readWholeReal(value, x))
    fatalError(notANumberMessage(option, value, "a number",
                                 "a finite real number written with '.' as the decimal point, e.g. 0.5"));
  return x;
}

// "-nb-cores" was settled by the tool frame before the library saw it; here its findings are told.
void checkNbCores() {
  const NbCoresValues& values = lastNbCoresValues();
  for (const std::string& value : values.notIntegers)
    fatalError(notANumberMessage(STR_NBCORES, value, "an integer", "a whole number"));
  const std::string cores = std::to_string(gatb::core::system::impl::System::info().getNbCores());
  for (const std::string& value : values.aboveCores)
    std::cerr << "[WARNING] " << STR_NBCORES << " " << value << " is more than the " << cores
              << " cores of this machine: using " << cores << "." << std::endl;
}

// The graph library counts k-mers of 3 letters and more, and its widest k-mer type holds 127.
constexpr int kSmallestKmerSize = 3;
constexpr int kLargestKmerSize = 127;

void checkKmerSize(Tool* tool) {
  const std::string value = optionText(tool, STR_KSKMER_SIZE);
  long long k = 0;
  if (!readWholeInteger(value, k))
    fatalError(notANumberMessage(STR_KSKMER_SIZE, value, "an integer", "a whole number"));
  if (k < kSmallestKmerSize || k > kLargestKmerSize)
    fatalError("Error on " + std::string(STR_KSKMER_SIZE) + " parameter: " + std::to_string(k) +
               " is out of range. Give " + STR_KSKMER_SIZE + " an integer from " + std::to_string(kSmallestKmerSize) +
               " to " + std::to_string(kLargestKmerSize) + ".");
}

// The nearest folder above `path` that exists (a link or a file counts as existing too); "." when
// none of the names above it exists.
boost::filesystem::path nearestExistingAbove(const std::string& path) {
  namespace fs = boost::filesystem;
  boost::system::error_code error;
  fs::path nearest = fs::path(path).parent_path();
  while (!nearest.empty() && !fs::exists(fs::symlink_status(nearest, error))) nearest = nearest.parent_path();
  return nearest.empty() ? fs::path(".") : nearest;
}

// The output folder must have a name once its trailing '/' are removed ("" or "/" would put the
// step folders at the root), and each of its names must fit the file system. A run that makes it
// must be able to: the nearest existing folder on its path must be a folder that can be written.
void checkOutputFolder(Tool* tool) {
  namespace fs = boost::filesystem;
  const std::string given = optionText(tool, STR_OUTPUT);
  const std::string output = stripLastSlashIfExists(given);
  if (output.empty())
    fatalError("Error on " + std::string(STR_OUTPUT) + " parameter: '" + given +
               "' is not a folder path that TOVRIN can create. Give " + STR_OUTPUT +
               " the path of a new folder, e.g. " + STR_OUTPUT + " results.");
  long longest = ::pathconf(nearestExistingAbove(output).c_str(), _PC_NAME_MAX);
  if (longest <= 0) longest = NAME_MAX;
  const std::string tooLong = nameLongerThan(output, longest);
  if (!tooLong.empty())
    fatalError("Error on " + std::string(STR_OUTPUT) + " parameter: " + output + " holds a name of " +
               std::to_string(tooLong.size()) + " bytes, and the file system allows at most " +
               std::to_string(longest) + " bytes in a name. Give " + STR_OUTPUT +
               " a path whose every name is at most " + std::to_string(longest) + " bytes long.");
  if (skip1) return;
  const std::string folder = outputFolder(tool);
  boost::system::error_code error;
  if (fs::exists(fs::symlink_status(folder, error))) return;  // refused later as an existing path
  const fs::path existing = nearestExistingAbove(folder);
  const std::string cannot =
      "Error on " + std::string(STR_OUTPUT) + " parameter: " + folder + " cannot be made, because ";
  if (!fs::is_directory(existing, error))
    fatalError(cannot + existing.string() + " is not a folder. Give " + STR_OUTPUT +
               " the path of a new folder inside an existing folder.");
  if (::access(existing.c_str(), W_OK | X_OK) != 0)
    fatalError(cannot + "the folder " + existing.string() + " is not writable (" + std::strerror(errno) + "). Give " +
               STR_OUTPUT + " the path of a new folder inside a folder you can write to.");
}

// Every option value that needs nothing from a step is checked before Step 1 starts; settings that
// can only give an empty report are told at once.
void checkOptionValues(Tool* tool) {
  checkNbCores();
  checkKmerSize(tool);
  checkOutputFolder(tool);
  const int neighbourhood = checkedIntegerOption(tool, STR_MAX_NEIGHBOURHOOD);
  checkedIntegerOption(tool, kVerboseOption);
  checkedRealOption(tool, STR_MAF_FILTER);
  checkedRealOption(tool, STR_PHENOTYPE_THRESHOLD);
  const std::string sff = optionText(tool, STR_SFF);
  parseSFF(sff);
  const SFFNumber number = scanSFFNumber(sff.substr(1));
  if (!number.ignored.empty())
    std::cerr << "[WARNING] " << STR_SFF << " " << sff << " is read as " << sff[0] << number.text << ": the text '"
              << number.ignored << "' after the number is ignored." << std::endl;

  if (neighbourhood < 0)
    std::cerr << "[WARNING] " << STR_MAX_NEIGHBOURHOOD << " " << neighbourhood
              << " is negative: the neighbourhoods of the significant unitigs hold no unitig, so the report will "
                 "be empty."
              << std::endl;
  const int* count = boost::get<int>(&SFF);
  const double* threshold = boost::get<double>(&SFF);
  if ((count != nullptr && *count <= 0) || (threshold != nullptr && *threshold <= 0))
    std::cerr << "[WARNING] " << STR_SFF << " " << sff << " selects no pattern"
              << (threshold != nullptr ? std::string(" (p- and q-values are not below 0)") : std::string())
              << ": the report will be empty." << std::endl;
}

// The files of a comma-separated database list, in order; empty items are skipped, as the database
// builder skips them.
std::vector<std::string> listedFiles(const std::string& list) {
  std::vector<std::string> files;
  for (const std::string& item : splitAt(list, ','))
    if (!item.empty()) files.push_back(item);
  return files;
}

// Every file of a database list must open for reading.
void checkDatabaseFiles(const char* option, const std::string& list) {
  const std::string fix = " Give " + std::string(option) + " a comma-separated list of readable FASTA files.";
  const std::vector<std::string> files = listedFiles(list);
  for (const std::string& path : files) {
    boost::system::error_code error;
    if (boost::filesystem::is_directory(path, error))
      fatalError("Error opening file " + path + " of " + option + ": it is a folder." + fix);
    std::ifstream file(path);
    if (!file.is_open()) fatalError("Error opening file " + path + " of " + option + "." + fix);
  }
  if (files.empty()) fatalError("The list of " + std::string(option) + " names no file." + fix);
}

// The "-nc-db" and "-pt-db" lists that are given.
void checkDatabaseOptions(Tool* tool) {
  if (given(tool, STR_NUCLEOTIDE_DB)) checkDatabaseFiles(STR_NUCLEOTIDE_DB, optionText(tool, STR_NUCLEOTIDE_DB));
  if (given(tool, STR_PROTEIN_DB)) checkDatabaseFiles(STR_PROTEIN_DB, optionText(tool, STR_PROTEIN_DB));
}

// Warns of each file of a database list whose sequences are of the other kind than the option's.
void warnOfDatabaseKinds(const char* option, const std::string& list) {
  for (const std::string& path : listedFiles(list)) {
    const std::string warning = databaseKindWarning(option, path, sequenceKindOfFile(path));
    if (!warning.empty()) std::cerr << warning << std::endl;
  }
}

void checkNewickFile(Tool* tool) {
  const std::string newick = optionText(tool, STR_NEWICK_PATH);
  if (!boost::filesystem::exists(newick)) fatalError("Error locating newick tree file path: " + newick);
}

// The inputs of Steps 2 and 3 that are given on the command line, checked as those steps check
// them, so that a typo does not surface only after the long work of Step 1.
void checkInputsOfLaterSteps(Tool* tool) {
  if (!skip2 && hasNewickFile) checkNewickFile(tool);
  checkDatabaseOptions(tool);
  // Told once, here: the Step-3 check reads the lists again.
  if (given(tool, STR_NUCLEOTIDE_DB)) warnOfDatabaseKinds(STR_NUCLEOTIDE_DB, optionText(tool, STR_NUCLEOTIDE_DB));
  if (given(tool, STR_PROTEIN_DB)) warnOfDatabaseKinds(STR_PROTEIN_DB, optionText(tool, STR_PROTEIN_DB));
}

// The Step-1 files that Step 2 reads, and those that Step 3 reads.
const char* const kStep1FilesOfStep2[] = {"bugwas_input.id_phenotype", "bugwas_input.unique_rows.binary",
                                          "gemma_input.pattern_to_nb_of_unitigs.binary"};
const char* const kStep1FilesOfStep3[] = {"graph.nodes",
                                          "graph.edges.dbg",
                                          "gemma_input.unitig_to_pattern.binary",
                                          "weight_correction",
                                          "bugwas_input.unique_rows_to_all_rows.binary",
                                          "unitigs2PhenoCounter",
                                          "phenoCounter"};

bool present(const std::string& path) {
  boost::system::error_code error;
  return boost::filesystem::exists(boost::filesystem::symlink_status(path, error));
}

// A run that skips steps needs their files in the output folder: they are looked for before the
// run makes anything there, so that a wrong folder is told at once and left as it was.
void checkFilesOfSkippedSteps(const std::string& output) {
  const std::string option = skip2 ? STR_SKIP2 : STR_SKIP1;
  boost::system::error_code error;
  if (!boost::filesystem::is_directory(output, error))
    fatalError("Error on " + std::string(STR_OUTPUT) + " parameter: " + output + " is not a folder. " + option +
               " reuses the results of an earlier run in its output folder: give " + STR_OUTPUT +
               " the output folder of a run whose Step 1 has completed, or run TOVRIN without " + STR_SKIP1 + " and " +
               STR_SKIP2 + ".");
  std::vector<std::string> names(std::begin(kStep1FilesOfStep3), std::end(kStep1FilesOfStep3));
  if (!skip2) names.insert(names.begin(), std::begin(kStep1FilesOfStep2), std::end(kStep1FilesOfStep2));
  for (const std::string& name : names) {
    const std::string path = output + "/step1/" + name;
    if (!present(path))
      fatalError("Error opening file " + path + ": " + option + " reuses the results of an earlier Step 1, and no "
                 "Step 1 has completed in " + output + ". Run TOVRIN without " + STR_SKIP1 + " and " + STR_SKIP2 +
                 " into a new output folder.");
  }
  const std::string patternsPath = output + "/step2/patterns.txt";
  if (skip2 && !present(patternsPath))
    fatalError("Error opening file " + patternsPath + ": -skip2 reuses the results of an earlier Step 2, "
               "and no Step 2 has completed in " + output + ". Run TOVRIN with -skip1 instead, so that Step 2 "
               "runs on the files of Step 1, or without -skip1 and -skip2 into a new output folder.");
}

// Holds the output folder's run lock for the rest of the run; another live run that holds it ends
// this one. Where the file system cannot lock, the run goes on without.
void lockOutputFolderOfRun(const std::string& output, const std::string& folder) {
  if (lockOutputFolder(folder) == RunLockResult::busy)
    fatalError("Another TOVRIN run is using the output folder " + output +
               ". Wait until that run ends, then run TOVRIN again.");
}

// Makes the output folder of a run that does Step 1, and the missing folders above it, and has
// the run remove what it made should it fail or be interrupted before Step 1 is complete. The
// path must name nothing yet, and must not lie inside the output folder of a run that has not
// ended.
void makeOutputFolder(Tool* tool) {
  const std::string given = stripLastSlashIfExists(optionText(tool, STR_OUTPUT));
  const std::string output = outputFolder(tool);
  const std::string resolved = resolvedPath(output, realCurrentFolder());
  // A file, a dangling link or anything else at the path counts as existing.
  const std::string named = hasDotNames(given) ? given + " (the path " + resolved + ")" : given;
  const std::string exists = "Could not create dir " + named +
                             " - path already exists. Remove it and re-run the tool, or use -skip1 or -skip2 parameters.";
  if (present(resolved)) fatalError(exists);
  const std::string running = lockedFolderAbove(resolved);
  if (!running.empty())
    fatalError("Error on " + std::string(STR_OUTPUT) + " parameter: " + given + " lies inside " + running +
               ", the output folder of another TOVRIN run that has not finished. Wait until that run ends, or give " +
               STR_OUTPUT + " a folder outside " + running + ".");
  // The checks before cannot foresee every refusal (a pseudo file system such as /proc refuses
  // even root); another run may have made the folder since.
  const int error = makeFolderRemovedIfRunFails(resolved);
  if (error == EEXIST) fatalError(exists);
  if (error != 0)
    fatalError("Error on " + std::string(STR_OUTPUT) + " parameter: " + output + " cannot be made (" +
               std::strerror(error) + "). Give " + STR_OUTPUT +
               " the path of a new folder inside a folder you can write to.");
  lockOutputFolderOfRun(output, resolved);
}

// A run that skips Step 1 analyses the strains and phenotypes of that earlier Step 1. When the rows
// of "-strains" list other strains or phenotypes, the run is refused: its results would belong to the
// old phenotypes without a word.
void checkStrainsMatchStep1(Tool* tool, const std::vector<StrainRow>& rows) {
  namespace fs = boost::filesystem;
  const std::string strainsFile = optionText(tool, STR_STRAINS_FILE);
  const std::string step1 = outputFolder(tool) + "/step1";
  const std::string idPhenotype = step1 + "/bugwas_input.id_phenotype";
  boost::system::error_code error;
  if (!fs::is_regular_file(idPhenotype, error)) return;
  std::ifstream before(idPhenotype);
  if (!before.is_open()) return;
  try {
    checkEndsWithLineEnd(before, idPhenotype);
  } catch (const InputFileError& e) {
    fatalError(e.what());
  }

  const std::string differences = strainDifferences(rows, readStrainRows(before));
  if (differences.empty()) return;
  fatalError("The strains file " + strainsFile + " does not match the Step-1 files in " + step1 + ": " +
             differences + ". With " + (skip2 ? STR_SKIP2 : STR_SKIP1) +
             " the analysis uses the strains and phenotypes of that Step 1. Run TOVRIN again without " + STR_SKIP1 +
             " and " + STR_SKIP2 + ", into a new output folder, so that Step 1 reads the strains file as it is now.");
}

// A run that skips Step 1 names its strains file too, and the report records it: it must be a
// strains file, read as a run that makes Step 1 reads it (its sequence files are not read), that
// lists the strains of that Step 1. "-k" cannot change the graph of that Step 1: told when given.
void checkInputsOfSkippedStep1(Tool* tool) {
  checkStrainsMatchStep1(tool, checkedStrainRows(optionText(tool, STR_STRAINS_FILE)));
  if (givenOnCommandLine(STR_KSKMER_SIZE))
    std::cerr << "[WARNING] " << STR_KSKMER_SIZE << " " << optionText(tool, STR_KSKMER_SIZE) << " is not used: with "
              << (skip2 ? STR_SKIP2 : STR_SKIP1) << " the graph built by the earlier Step 1 in " << outputFolder(tool)
              << "/step1 is used, with the k-mer size it was built with." << std::endl;
}

}  // namespace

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

void checkParametersBuildDBG(Tool* tool) {
  skip1 = given(tool, STR_SKIP1);
  skip2 = given(tool, STR_SKIP2);
  keepNA = given(tool, STR_KEEP_NA);
  hasNewickFile = given(tool, STR_NEWICK_PATH);
  if (skip2) skip1 = true;
  checkOptionValues(tool);
  if (skip1) {
    std::cerr << "Skipping Step 1!" << std::endl;
    checkInputsOfLaterSteps(tool);
    checkFilesOfSkippedSteps(outputFolder(tool));
    checkInputsOfSkippedStep1(tool);
    lockOutputFolderOfRun(outputFolder(tool), outputFolder(tool));
    return;
  }

  checkExecutables(tool);
  checkStrainsFile(optionText(tool, STR_STRAINS_FILE));
  // The R script would refuse it only after all of Step 1.
  const std::string tooFew = tooFewPhenotypesMessage(*strains);
  if (!tooFew.empty()) fatalError(tooFew);
  checkInputsOfLaterSteps(tool);
  makeOutputFolder(tool);
}

void checkParametersStatisticalTest(Tool* tool) {
  if (skip2) {
    std::cerr << "Skipping Step 2!" << std::endl;
    return;
  }
  checkExecutables(tool);
  if (hasNewickFile) checkNewickFile(tool);
  parseSFF(optionText(tool, STR_SFF));
}

void checkParametersGenerateOutput(Tool* tool) {
  checkExecutables(tool);

  // Everything that can fail is checked, and the databases are built, before any report work: a
  // typo stops the run at once.
  const std::string output = outputFolder(tool);
  parseSFF(optionText(tool, STR_SFF));
  const double threshold = checkedRealOption(tool, STR_PHENOTYPE_THRESHOLD);
  checkDatabaseOptions(tool);
  // A run that made Step 2 has just written patterns.txt; an earlier run's may have been edited or cut
  // (the Step-1 check found it there).
  if (skip2) PatternFromStats::readFile(output + "/step2/patterns.txt", true);

  finishInterruptedReplacement(output);
  createFolder(output + "/step3");
  createFolder(output + "/step3" + "/tmp");
  if (given(tool, STR_NUCLEOTIDE_DB)) {
    nucleotideDBPath = Blast::makeblastdb("nucl", optionText(tool, STR_NUCLEOTIDE_DB), output + "/step3");
    thereIsNucleotideDB = true;
  }
  if (given(tool, STR_PROTEIN_DB)) {
    proteinDBPath = Blast::makeblastdb("prot", optionText(tool, STR_PROTEIN_DB), output + "/step3");
    thereIsProteinDB = true;
  }

  // The report of an earlier run stays in place until the new one is complete (replaceReport).
  startNewReport(output);

  noPreview = given(tool, STR_NO_PREVIEW);
  phenotypeThreshold = threshold;
}
