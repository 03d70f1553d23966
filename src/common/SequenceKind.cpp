// The kind of sequences a FASTA file holds, from the letters of its first sequence lines.
#include "common/SequenceKind.hpp"
#include <fstream>
#include <boost/filesystem.hpp>
#include "common/global.hpp"

SequenceKind sequenceKind(const std::string& fastaText) {
  std::size_t letters = 0, nucleotides = 0;
  bool sequenceLine = true;  // at the start of a line: decided by its first character
  bool lineStart = true;
  for (const char c : fastaText) {
    if (c == '\n') {
      lineStart = true;
      continue;
    }
    if (lineStart) {
      sequenceLine = c != '>' && c != ';';
      lineStart = false;
    }
    if (!sequenceLine) continue;
    const char upper = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    if (upper < 'A' || upper > 'Z') continue;
    ++letters;
    if (upper == 'A' || upper == 'C' || upper == 'G' || upper == 'T' || upper == 'U' || upper == 'N') ++nucleotides;
    if (letters == kKindLetters) break;
  }
  if (letters < kFewestLetters) return SequenceKind::unknown;
  return nucleotides * 10 > letters * 9 ? SequenceKind::nucleotide : SequenceKind::protein;
}

SequenceKind sequenceKindOfFile(const std::string& path) {
  // What is read from a pipe would be missing when the database is built from it.
  boost::system::error_code error;
  if (!boost::filesystem::is_regular_file(path, error)) return SequenceKind::unknown;
  std::ifstream file(path, std::ios::binary);
  if (!file.is_open()) return SequenceKind::unknown;
  std::string text(256 * 1024, '\0');
  file.read(&text[0], static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(file.gcount()));
  return sequenceKind(text);
}

std::string databaseKindWarning(const std::string& option, const std::string& path, SequenceKind kind) {
  const bool nucleotideOption = option == STR_NUCLEOTIDE_DB;
  if (kind == SequenceKind::protein && nucleotideOption)
    return "[WARNING] " + path + " of " + option + " seems to hold protein sequences, which " + option +
           " does not search: give it with " + STR_PROTEIN_DB + ".";
  if (kind == SequenceKind::nucleotide && !nucleotideOption)
    return "[WARNING] " + path + " of " + option + " seems to hold nucleotide sequences, which " + option +
           " does not search: give it with " + STR_NUCLEOTIDE_DB + ".";
  return "";
}
