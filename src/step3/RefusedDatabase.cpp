// Tracing makeblastdb's reason for refusing an annotation database back to the user's file.
#include "step3/RefusedDatabase.hpp"
#include <cctype>

namespace {

// Matched only at the start of a line, case included, so a line that merely quotes these words
// further on does not count as the reason.
const std::string kReasonPrefix = "BLAST Database creation error: ";

bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

}  // namespace

std::string makeblastdbReason(const std::vector<std::string>& errorLines) {
  // A line shorter than the prefix is compared as far as it goes and does not match, so no length
  // check is needed.
  for (auto line = errorLines.rbegin(); line != errorLines.rend(); ++line)
    if (line->compare(0, kReasonPrefix.size(), kReasonPrefix) == 0) return *line;
  return "";
}

long long reasonLineNumber(const std::string& reason) {
  for (std::string::size_type at = reason.find("line "); at != std::string::npos; at = reason.find("line ", at + 1)) {
    std::string::size_type end = at + 5;
    while (end < reason.size() && isDigit(reason[end])) ++end;
    // At most 15 digits are accepted, which keeps the value within long long, so std::stoll cannot
    // throw for overflow.
    if (end == at + 5 || end - at - 5 > 15) continue;
    return std::stoll(reason.substr(at + 5, end - at - 5));
  }
  return 0;
}

std::pair<std::string, long long> locateJoinedLine(const std::vector<JoinedPiece>& pieces, long long line) {
  // Every listed file starts on a fresh line: the joined input starts with it, or the line feed
  // between two items has just ended a line.
  long long firstLine = 1;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) ++firstLine;  // the line feed between two items
    const JoinedPiece& piece = pieces[i];
    const long long lines = piece.lineFeeds + (piece.openLastLine ? 1 : 0);
    if (!piece.path.empty() && line >= firstLine && line < firstLine + lines)
      return {piece.path, line - firstLine + 1};
    firstLine += piece.lineFeeds;
  }
  return {"", 0};
}

std::string refusedDatabaseMessage(const std::string& dbtype, const std::string& option,
                                   const std::vector<JoinedPiece>& pieces, const std::string& reason) {
  std::vector<std::string> files;
  for (const JoinedPiece& piece : pieces)
    if (!piece.path.empty()) files.push_back(piece.path);
  const long long joinedLine = reasonLineNumber(reason);
  std::pair<std::string, long long> located = locateJoinedLine(pieces, joinedLine);
  // The line number stays 0 here, so the message names the only file without translating a line.
  if (located.first.empty() && files.size() == 1) located.first = files.front();

  std::string message = "makeblastdb could not build the " + std::string(dbtype == "prot" ? "protein" : "nucleotide") +
                        " database from ";
  if (!located.first.empty()) {
    message += "the file " + located.first + " given with " + option;
    // In the first file both numbers agree and the explanation is left out.
    if (located.second != 0 && located.second != joinedLine)
      message += " (it reads the files of " + option + " as one: its line " + std::to_string(joinedLine) +
                 " is line " + std::to_string(located.second) + " of " + located.first + ")";
  } else {
    message += "the files ";
    for (std::size_t i = 0; i < files.size(); ++i) message += (i > 0 ? ", " : "") + files[i];
    message += " given with " + option;
  }
  return message + ":\n" + reason + "\nCorrect " + (located.first.empty() ? "those files" : "that file") +
         ", then run TOVRIN again with -skip2 (it reuses the results of Steps 1 and 2).";
}
