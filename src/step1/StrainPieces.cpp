#include "step1/StrainPieces.hpp"
#include <sys/stat.h>
#include <algorithm>
#include <cstdio>
#include "step1/StrainFileWatch.hpp"

using gatb::core::bank::IBank;
using gatb::core::bank::Sequence;

PieceCut::PieceCut(std::size_t kmerSize, std::size_t pieceLength)
    : length(std::max(pieceLength, std::max<std::size_t>(kmerSize, 1))), overlap(kmerSize > 0 ? kmerSize - 1 : 0) {}

std::uint64_t PieceCut::count(std::uint64_t sequenceLength) const {
  if (sequenceLength <= length) return 1;
  const std::uint64_t step = length - overlap;
  return 1 + (sequenceLength - length + step - 1) / step;
}

// Reads the strains one after the other and hands out the pieces of each sequence in order. The
// library's dispatcher pulls the pieces under its lock and points the item at its own records
// (setItem), so each piece is copied into the record it is given; the sequence being cut stays in
// the strain's own bank iterator until its last piece is out.
class StrainPieces::Iterator : public gatb::core::tools::dp::Iterator<Sequence> {
 public:
  explicit Iterator(StrainPieces& owner) : owner(owner) { owner.use(); }
  ~Iterator() override {
    closeStrain();
    owner.forget();
  }

  void first() override {
    closeStrain();
    strain = 0;
    index = 0;
    finished = owner.banks.size() == 0;
    if (finished) return;
    openStrain();
    startSequence();
  }

  void next() override {
    if (finished) return;
    if (!sequenceDone) {
      emit();
      return;
    }
    source->next();
    startSequence();
  }

  bool isDone() override { return finished; }
  Sequence& item() override { return *_item; }

 private:
  StrainPieces& owner;
  std::size_t strain = 0;
  IBank* bank = nullptr;
  gatb::core::tools::dp::Iterator<Sequence>* source = nullptr;
  std::size_t start = 0;       // of the next piece in the current sequence
  bool sequenceDone = true;    // the current sequence's last piece is out
  bool finished = true;
  std::size_t index = 0;

  void openStrain() {
    bank = openWatchedStrain(owner.banks, strain);
    bank->use();
    source = bank->iterator();
    source->use();
    source->first();
  }

  void closeStrain() {
    if (source != nullptr) source->forget();
    if (bank != nullptr) bank->forget();
    source = nullptr;
    bank = nullptr;
  }

  // Moves to the current sequence of the strain being read, or of the next strain that has one,
  // and hands out its first piece.
  void startSequence() {
    while (source->isDone()) {
      closeStrain();
      if (++strain == owner.banks.size()) {
        finished = true;
        return;
      }
      openStrain();
    }
    start = 0;
    sequenceDone = false;
    emit();
  }

  void emit() {
    Sequence& sequence = source->item();
    const std::size_t length = sequence.getDataSize();
    const std::size_t end = owner.cut.end(start, length);
    Sequence& piece = *_item;
    piece.getData().set(sequence.getDataBuffer() + start, end - start);
    piece.getData().setEncoding(sequence.getDataEncoding());
    piece.setIndex(index++);
    if (end == length)
      sequenceDone = true;
    else
      start = owner.cut.next(start);
  }
};

StrainPieces::StrainPieces(const StrainBanks& banks, std::size_t kmerSize, std::size_t pieceLength)
    : banks(banks), cut(kmerSize, pieceLength) {
  for (std::size_t i = 0; i < banks.size(); i++) {
    IBank* bank = openWatchedStrain(banks, i);
    LOCAL(bank);
  }
}

gatb::core::tools::dp::Iterator<Sequence>* StrainPieces::iterator() { return new Iterator(*this); }

void StrainPieces::insert(const Sequence&) {
  throw gatb::core::system::Exception("Can't insert sequence in the bank of strain pieces.");
}

u_int64_t StrainPieces::getSize() {
  u_int64_t number, totalSize, maxSize;
  estimate(number, totalSize, maxSize);
  return fileBytes;
}

void StrainPieces::estimate(u_int64_t& number, u_int64_t& totalSize, u_int64_t& maxSize) {
  if (!estimated) {
    for (std::size_t i = 0; i < banks.size(); i++) {
      struct stat st;
      const std::uint64_t size = ::stat(banks.bankPath(i).c_str(), &st) == 0 ? std::uint64_t(st.st_size) : 0;
      std::uint64_t bases = size;
      if (startsWithGzipSignature(banks.bankPath(i))) {
        // The trailer holds the size modulo 2^32 of the last member only: a smaller figure than
        // the compressed size means it says nothing, and a usual ratio is assumed instead.
        const std::uint64_t stated = gzipStatedSize(banks.bankPath(i));
        bases = stated >= size ? stated : 4 * size;
      }
      fileBytes += size;
      estimatedTotal += bases;
      estimatedNumber += cut.count(bases);
    }
    estimated = true;
  }
  number = estimatedNumber;
  totalSize = estimatedTotal;
  maxSize = std::min<u_int64_t>(cut.pieceLength(), estimatedTotal);
}

std::uint64_t gzipStatedSize(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return 0;
  unsigned char trailer[4] = {0, 0, 0, 0};
  const bool read = std::fseek(file, -4, SEEK_END) == 0 && std::fread(trailer, 1, 4, file) == 4;
  std::fclose(file);
  if (!read) return 0;
  return std::uint64_t(trailer[0]) | std::uint64_t(trailer[1]) << 8 | std::uint64_t(trailer[2]) << 16 |
         std::uint64_t(trailer[3]) << 24;
}
