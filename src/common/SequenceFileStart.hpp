#pragma once
// Strain files that the graph library refuses to open as FASTA or FASTQ. The library decides from
// the first bytes of a file's content (decompressed when it is gzip-compressed) and, when it
// refuses, says only "Unable to open bank"; here the refusal is found before anything is built and
// told with what is wrong with the file.
#include <string>

struct Strain;

// What the start of a refused file shows: `start` holds its first bytes (decompressed when
// `compressed`), `whole` whether they are all of it. The text follows "its file <path> ", e.g.
// "is empty" or "does not start with a FASTA ('>') or FASTQ ('@') header line".
std::string refusedSequenceFileFault(const std::string& start, bool whole, bool compressed);

// What is wrong with the strain's file when the graph library would refuse it; the empty text when
// the library opens it, or when its content cannot be read here (a damaged gzip file is told later,
// by the check of the compressed strains).
std::string sequenceFileFault(const std::string& path);

// "Strain <id>: its file <path> <fault>. Give the strain ..." with the fix.
std::string refusedStrainMessage(const Strain& strain, const std::string& fault);
