#pragma once
// Fatal stop, command runner, file/folder/text helpers, the strains file and the parameter checks.
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>
#include <boost/filesystem.hpp>
#include <gatb/gatb_core.hpp>

// Writes "\n\n[FATAL ERROR] <message>\n\n" to standard error and ends the process with status 1.
// When the cause set by setFatalErrorCause gives a text, that text is written instead of `message`.
[[noreturn]] void fatalError(const std::string& message);

// Sets the check that fatalError, and the report of an exception that ends the run, consult first:
// a failure met while it gives a text is told as that text, the failure's cause (Step 1 tells so
// its output folder removed under it, which its files then fail to open in). nullptr: none.
void setFatalErrorCause(std::string (*cause)());
// The text of that check, or the empty text when none is set or it gives none. Safe on any thread.
std::string fatalErrorCause();

// Flushes the standard streams and every C stream, then ends the process with `status` without
// running the exit handlers and static destructors (see CommandRunner.cpp): the way every failed
// run ends, so that it ends with its status and never with a signal. A failed end (non-zero
// status) first stops the children still running (stopChildrenNow, ChildProcesses.hpp), then
// removes the folder armed by removeFolderIfRunFails (RemoveOnFailure.hpp): the output folder of a
// Step 1 that has not finished, or an unfinished report.
[[noreturn]] void endProcessNow(int status);

// Runs the command line through /bin/sh -c with stdout/stderr captured (both drained concurrently).
// Verbose: announces the command on stderr and echoes the child's lines, but holds back those that
// begin with "[ERROR] " (the R script's reason for failing); after a success they are echoed. A
// child that does not end with exit code 0 ends the run with those reasons (without their prefix),
// then commandFailureText; a silent run shows there the last `errorLinesShown` lines the child wrote
// on standard error, and, when a memory limit is set, memoryLimitNote (MemoryLimit.hpp) on a line of
// its own. `beforeFailing`, when given, is called first and may end the run with a message that
// names the cause better (a full disk); failingCommandEnd() tells it how the child ended and what it
// said.
void executeCommand(const std::string& command, bool verbose = true, const std::string& message = "",
                    std::size_t errorLinesShown = 0, const std::function<void()>& beforeFailing = nullptr);

// How a failed command ended and what it said: its wait status; its last `errorLinesShown` lines on
// standard error (kept for a verbose run too, which has echoed them already); its reasons (the
// "[ERROR] " lines of a verbose run, one a line, without the prefix); and whether a line it wrote
// tells, in the system's words, that a write found no room ("No space left on device", "Disk quota
// exceeded"; the lines of a silent run count only when they are kept).
struct CommandEnd {
  int waitStatus = 0;
  std::vector<std::string> errorLines;
  std::string reasons;
  bool toldNoRoom = false;
};
// The end of the command whose `beforeFailing` runs on this thread; empty elsewhere.
const CommandEnd& failingCommandEnd();

// The text that executeCommand gives the shell for `command`: "exec " + command when the command is
// one simple command whose program is a quoted word (it starts with ' and holds, outside single
// quotes, none of ; & | ( ) ` $ " \\ or a line feed, but for the & of a redirection such as 2>&1), so that the program takes the shell's place and
// a signal that ends it is seen as that signal (the shell would report 128 + its number as its own
// exit code); any other command as it is.
std::string commandForShell(const std::string& command);

// How a child ended, from its wait status: "Exit status: <exit code>", or "Ended by signal <n>
// (<description>)" with ", core dumped" when it left a core.
std::string commandEndText(int waitStatus);

// "Error executing <command>. <commandEndText>" and a line feed, then, when there are some, "Its last
// lines on standard error:" and those lines, then "Message: <message>" when the message is not empty,
// each line ending with a line feed.
std::string commandFailureText(const std::string& command, int waitStatus, const std::string& message,
                               const std::vector<std::string>& errorLines = {});

// Quotes a text for the shell so that it stays one word (single quotes, ' written as '\'').
std::string shellQuote(const std::string& text);

// "Error opening file <path>: <the system's reason for `error`>" (no reason when `error` is 0).
std::string openErrorText(const std::string& filePath, int error);
// Open a file stream; a failure ends the run with openErrorText, or, for a file to write that finds
// no room (ENOSPC, EDQUOT), with the full-disk message of the FullDiskReport in place.
void openFileForReading(const std::string& filePath, std::ifstream& stream);
void openFileForWriting(const std::string& filePath, std::ofstream& stream);
// Closes a file written by the project and checks that every byte reached it: a failed write,
// flush or close (a full disk, a file-size limit) ends the run with "Error writing file <path>", or
// with the full-disk message of the FullDiskReport in place when the write found no room.
void closeFileForWriting(const std::string& filePath, std::ofstream& stream);
void closeFileForWriting(const std::string& filePath, FILE* file);
// Copies one regular file by reading and writing its bytes, so that it works across file systems
// (the library's own copy fails there on recent kernels). The copy gets the source's permission
// bits. With overwrite false an existing destination is an error. Throws
// boost::filesystem::filesystem_error naming the path that failed.
void copyFile(const boost::filesystem::path& source, const boost::filesystem::path& destination,
              bool overwrite = false);
int getNbLinesInFile(const std::string& filename);
std::vector<std::string> getVectorStringFromFile(const std::string& filePath);
std::string readFileAsString(const char* fileName);
void createFolder(const std::string& path);
void removeOldAndCreateFolder(const std::string& path, const std::string& reason);
// Copies a folder with everything it holds into a new folder. A failed copy ends the run with the
// error's text; `beforeFailing`, when given, first sees the error and may end the run with a
// message that names the cause better (a full disk).
void copyDirectoryRecursively(
    const boost::filesystem::path& sourceDir, const boost::filesystem::path& destinationDir,
    const std::function<void(const boost::filesystem::filesystem_error&)>& beforeFailing = nullptr);
std::string stripLastSlashIfExists(std::string path);
// The items of `text` cut at every `separator`, empty ones included: "a,,b" gives "a", "", "b", and
// "" gives one empty item.
std::vector<std::string> splitAt(const std::string& text, char separator);
std::string getDirWhereTOVRINIsInstalled();
// (value, is-a-number): strtod in the classic locale; out-of-range is not a number.
std::pair<double, bool> is_number(const std::string& s);
// The number of leading characters of `s` that is_number reads as its number (0 when it is none);
// anything after them is ignored by is_number.
std::size_t numberPrefixLength(const std::string& s);
// The shortest text that reads back as exactly `value` ("0.5", "16.3125", "1e-05").
std::string shortestText(double value);
// Whether the whole text, without blanks, is a decimal integer with an optional sign that fits in
// a long long; sets `value` when it is.
bool readWholeInteger(const std::string& text, long long& value);
// Whether the whole text, without blanks, is a finite real number as is_number reads it; sets
// `value` when it is.
bool readWholeReal(const std::string& text, double& value);
std::string reverse_complement(const std::string& seq);

// One row of the strains file.
struct Strain {
  std::string id;
  std::string phenotype;
  std::string path;
  // Writes the phenotype counter of all given strains as a text archive (phenoCounter).
  static void createPhenotypeCounter(const std::string& filename, const std::vector<Strain>& strains);
};

// Reads and validates the strains file; sets the run-wide `strains`. A file that leaves no strain
// to analyse (no row, only NA rows without -keepNA, a folder) ends the run.
void checkStrainsFile(const std::string& strainsFile);

// The association test needs at least three strains with a phenotype (NA ones are not counted, with
// or without -keepNA). The message that refuses fewer, the same as the R script's; empty when there
// are enough.
std::string tooFewPhenotypesMessage(const std::vector<Strain>& strains);

// One data row of a strains file as read, unchecked (a missing column reads as the empty text).
struct StrainRow {
  std::string id;
  std::string phenotype;
  std::string path;
  int line = 0;            // its line number in the file, the header being line 1
  std::string text;        // the line as read, without a carriage return at its end
  std::size_t fields = 0;  // how many of the three columns it gives
};
// The data rows of a strains file: the first line is the header (its text goes to `header` when
// given), lines of only blanks, tabs and carriage returns are skipped.
std::vector<StrainRow> readStrainRows(std::istream& in, std::string* header = nullptr);
// Why a data row of the strains file `strainsFile` cannot be read as "id phenotype path", as the
// message that ends the run: the file holds binary data, or is a FASTA or FASTQ file (its header
// line or the row starts with '>' or '@' and the row lacks a column), or the row lacks its
// phenotype or its path. Empty when the row gives its three columns as text. `firstRow`: the row
// is the first data row of the file, whose header line is `header`.
std::string strainRowFault(const std::string& strainsFile, const StrainRow& row, bool firstRow,
                           const std::string& header);
// The rows of the strains file, checked as checkStrainsFile checks them but without their sequence
// files, for a run that skips Step 1 and reads no sequence: a folder, a file that cannot be opened or
// is not a strains file, a row without its three columns, a repeated ID, a phenotype other than a
// finite real number or NA, or no row at all ends the run through fatalError.
std::vector<StrainRow> checkedStrainRows(const std::string& strainsFile);

// The strains whose phenotype differs between the rows of a strains file and those that Step 1
// analysed (numbers compared by value, other texts as texts), or that only one side holds, as a
// text naming at most ten of them; empty when they agree. A row with phenotype NA that Step 1 does
// not hold agrees (Step 1 left it out, as it does without -keepNA). Order and paths play no part.
std::string strainDifferences(const std::vector<StrainRow>& now, const std::vector<StrainRow>& step1);

// Per-step parameter checks and tool probes.
void checkExecutables(gatb::core::tools::misc::impl::Tool* tool);
void checkParametersBuildDBG(gatb::core::tools::misc::impl::Tool* tool);
void checkParametersStatisticalTest(gatb::core::tools::misc::impl::Tool* tool);
void checkParametersGenerateOutput(gatb::core::tools::misc::impl::Tool* tool);
