#pragma once
// Strain files that Step 1 cannot read as FASTA or FASTQ, found from the start of their content
// (decompressed when they are gzip-compressed) before anything is built, and told with what is
// wrong with the file. Step 1 reads the strains with the graph library's FASTA/FASTQ reader, which
// skips everything before the first header; the library's format guess refuses some files that this
// reader reads in full (a first header word of 255 bytes or more, or one holding a non-ASCII or
// control byte, a leading byte-order mark), so the guess alone does not decide here.
#include <cstddef>
#include <string>

struct Strain;

// The start of a strain file's content, as sequenceFileFault reads it.
struct SequenceFileStart {
  std::size_t skipped = 0;  // bytes before `text`: a UTF-8 byte-order mark, then blank characters
  std::string text;         // up to 4 KB from the first byte that is neither
  bool whole = true;        // whether `text` reaches the end of the content
  bool compressed = false;  // whether the file is gzip-compressed
};

// What is wrong with a file whose content starts as `start`; the empty text when Step 1 reads it.
// `libraryAccepts`: the library's format guess takes the file, as it took every file read so far.
// A file is read when its text begins with a FASTA ('>') or FASTQ ('@') header, or when the guess
// takes it, unless its lines end with carriage returns only: the reader would take the whole file
// for one header line. The text follows "its file <path> ", e.g. "is empty".
std::string sequenceFileStartFault(const SequenceFileStart& start, bool libraryAccepts);

// What is wrong with the strain's file when Step 1 cannot read it; the empty text when it can, or
// when its content cannot be read here (a damaged gzip file is told later, by the check of the
// compressed strains).
std::string sequenceFileFault(const std::string& path);

// "Strain <id>: its file <path> <fault>. Give the strain ..." with the fix.
std::string refusedStrainMessage(const Strain& strain, const std::string& fault);
