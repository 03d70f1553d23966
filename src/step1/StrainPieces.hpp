#pragma once
// The strains' sequences as one bank of overlapping pieces of bounded length, streamed from the
// strain files.
//
// The library's k-mer counting hands whole sequences to its worker threads in groups, so a few long
// contigs keep one worker busy while the others wait. Cut into pieces that overlap by k - 1 bases,
// every k-mer window of a sequence lies whole in exactly one piece (the k - 1 shared bases are one
// base too few for a window to lie in both pieces) and no window spans two sequences, so the pieces
// hold exactly the k-mer windows of the sequences, each once: the graph built from them (every k-mer
// seen at least once a node) is the graph of the strains, and even the library's k-mer counts are
// those of the whole sequences.
//
// Nothing is held in memory beyond the sequence being cut: each iteration reads the strain files
// one after the other, in strain order, through the banks of StrainBanks.
#include <cstddef>
#include <cstdint>
#include <string>
#include <gatb/gatb_core.hpp>
#include "step1/StrainBanks.hpp"

// Where the pieces of one sequence start and end. A piece is at most `pieceLength` bases long (but
// never shorter than k, so that consecutive pieces advance) and starts k - 1 bases before the end of
// the previous one; the last piece ends with the sequence, and a sequence no longer than a piece
// is one piece, whatever its length (shorter than k, or empty).
class PieceCut {
 public:
  PieceCut(std::size_t kmerSize, std::size_t pieceLength);
  std::size_t pieceLength() const { return length; }
  // End (exclusive) of the piece that starts at `start` in a sequence of `sequenceLength` bases.
  std::size_t end(std::size_t start, std::size_t sequenceLength) const {
    return sequenceLength - start < length ? sequenceLength : start + length;
  }
  // Start of the piece after the one at `start`; only called when that piece does not end the sequence.
  std::size_t next(std::size_t start) const { return start + length - overlap; }
  // Number of pieces of a sequence of `sequenceLength` bases.
  std::uint64_t count(std::uint64_t sequenceLength) const;

 private:
  std::size_t length, overlap;
};

class StrainPieces : public gatb::core::bank::impl::AbstractBank {
 public:
  // Piece length used for the graph: long enough that the k - 1 repeated bases of each piece cost
  // little, short enough that the counting gets many groups of pieces to spread over its threads.
  static constexpr std::size_t kPieceLength = 10000;

  // `banks` must outlive the bank and every iterator made from it. Each strain file is opened once
  // here, so that one that does not read as FASTA or FASTQ is told now, on the caller's thread. The
  // strains are opened through openWatchedStrain (StrainFileWatch.hpp): a strain file that is
  // removed or changed later, while the library iterates, ends the run on the thread that meets it.
  StrainPieces(const StrainBanks& banks, std::size_t kmerSize, std::size_t pieceLength = kPieceLength);

  std::string getId() override { return "strain_pieces"; }
  gatb::core::tools::dp::Iterator<gatb::core::bank::Sequence>* iterator() override;
  int64_t getNbItems() override { return -1; }
  void insert(const gatb::core::bank::Sequence&) override;
  void flush() override {}
  u_int64_t getSize() override;
  // From the files' sizes (for a gzip file, the size its trailer states), without reading them:
  // the library sizes its partitions and memory from it and calls it several times.
  void estimate(u_int64_t& number, u_int64_t& totalSize, u_int64_t& maxSize) override;

 private:
  class Iterator;
  const StrainBanks& banks;
  PieceCut cut;
  bool estimated = false;
  u_int64_t estimatedNumber = 0, estimatedTotal = 0, fileBytes = 0;
};

// The number of bytes a gzip file states it holds uncompressed (its last member's size, modulo
// 2^32), or 0 when it cannot be read.
std::uint64_t gzipStatedSize(const std::string& path);
