#pragma once
// Whether a FASTA file holds nucleotide or protein sequences, judged from its first letters, so
// that a database given with the wrong option (-nc-db, -pt-db) is told of before any work.
#include <string>

enum class SequenceKind { unknown, nucleotide, protein };

// The kind of the sequences in the text of a FASTA file (or its start): of the first
// kKindLetters letters on its sequence lines (header lines begin with '>', comment lines with
// ';'), more than 90% A, C, G, T, U or N in either case means nucleotide, fewer protein. Fewer than
// kFewestLetters letters tell nothing (unknown).
constexpr std::size_t kKindLetters = 4096;
constexpr std::size_t kFewestLetters = 20;
SequenceKind sequenceKind(const std::string& fastaText);

// sequenceKind of the first 256 kB of the file at `path`; unknown when it is not a regular file
// (a pipe is left unread) or cannot be read.
SequenceKind sequenceKindOfFile(const std::string& path);

// The warning for a file of `option` (-nc-db or -pt-db) whose sequences are of the other kind, or
// the empty text when its kind fits the option or is unknown.
std::string databaseKindWarning(const std::string& option, const std::string& path, SequenceKind kind);
