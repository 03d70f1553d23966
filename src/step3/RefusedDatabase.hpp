#pragma once
// The message for an annotation database that makeblastdb refuses: the option, the user's file and
// makeblastdb's own reason. makeblastdb reads the files of an option joined into one (with a line
// feed between two files), so a line number in its reason is one of the joined input; it is traced
// back to the file and line it came from.
#include <string>
#include <utility>
#include <vector>

// One item of a database option's list as it enters the joined input: its path (empty for an
// empty item, which adds nothing), its line feeds, and whether bytes follow its last line feed.
struct JoinedPiece {
  std::string path;
  long long lineFeeds = 0;
  bool openLastLine = false;
};

// The line in which makeblastdb gives its reason for refusing its input: the last of `errorLines`
// that begins with "BLAST Database creation error: "; empty when there is none.
std::string makeblastdbReason(const std::vector<std::string>& errorLines);

// The line number that a reason names ("... around line 12", "Near line 12, ..."); 0 when none.
long long reasonLineNumber(const std::string& reason);

// Where line `line` of the joined input lies: the listed file that holds it and its line number
// in that file; ("", 0) for the empty line that the line feed between two files can make, or for
// a line beyond them.
std::pair<std::string, long long> locateJoinedLine(const std::vector<JoinedPiece>& pieces, long long line);

// "makeblastdb could not build the <nucleotide|protein> database from the file <file> given with
// <option>[ (it reads the files of <option> as one: its line <n> is line <m> of <file>)]:", then
// the reason on a line of its own, then "Correct that file, then run TOVRIN again with -skip2 (it
// reuses the results of Steps 1 and 2)." The file is the one that holds the line the reason names,
// or the only file of the list; otherwise the message names every file of the list ("the files
// <a>, <b>", "Correct those files").
std::string refusedDatabaseMessage(const std::string& dbtype, const std::string& option,
                                   const std::vector<JoinedPiece>& pieces, const std::string& reason);
