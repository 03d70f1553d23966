/*
 * Finds strain files whose gzip data is damaged or cut short, by decompressing each one to its end
 * and throwing the output away. The files that start with the gzip signature are picked first and
 * tested in parallel; each result is a piece of text, empty when no damage was found. Only after
 * all tests are done does the first non-empty text, in strain order, end the run with a message
 * naming the strain and its file.
 */
#include "step1/CompressedStrains.hpp"
#include <zlib.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include "common/ParallelFor.hpp"
#include "step1/StrainBanks.hpp"
#include "common/Utils.hpp"

namespace {

constexpr std::size_t kChunk = 1 << 18;

struct Inflater {
  z_stream stream{};
  // Tells the destructor whether there is a state to release; it stays false when inflateInit2
  // fails.
  bool ready = false;
  Inflater() { ready = inflateInit2(&stream, 15 + 16) == Z_OK; }  // gzip wrapper only
  ~Inflater() {
    if (ready) inflateEnd(&stream);
  }
};

struct File {
  FILE* file;
  explicit File(const std::string& path) : file(std::fopen(path.c_str(), "rb")) {}
  ~File() {
    if (file != nullptr) std::fclose(file);
  }
};

std::string unreadable(int error) { return std::string("cannot be read (") + std::strerror(error) + ")"; }

}  // namespace

std::string gzipDamage(const std::string& path) {
  File in(path);
  if (in.file == nullptr) return unreadable(errno);
  Inflater z;
  if (!z.ready) return "cannot be decompressed (out of memory)";
  std::unique_ptr<unsigned char[]> input(new unsigned char[kChunk]), output(new unsigned char[kChunk]);
  // Starts true, so a file that ends before its first member is complete counts as truncated.
  bool inMember = true;
  // Keeps at least `wanted` unread bytes in the input buffer unless the file ends first.
  auto fill = [&](std::size_t wanted) -> bool {
    if (z.stream.avail_in >= wanted) return true;
    // Moves the unread rest to the front to make room behind it. The two ranges can overlap, which
    // memcpy does not allow.
    std::memmove(input.get(), z.stream.next_in, z.stream.avail_in);
    z.stream.next_in = input.get();
    const std::size_t got = std::fread(input.get() + z.stream.avail_in, 1, kChunk - z.stream.avail_in, in.file);
    z.stream.avail_in += static_cast<uInt>(got);
    return !std::ferror(in.file);
  };
  z.stream.next_in = input.get();
  for (;;) {
    if (!fill(1)) return unreadable(errno);
    if (z.stream.avail_in == 0) break;  // end of the file
    if (!inMember) {
      // Another member follows only where the signature starts; anything else is left unread.
      if (!fill(2)) return unreadable(errno);
      if (z.stream.avail_in < 2 || z.stream.next_in[0] != 0x1f || z.stream.next_in[1] != 0x8b) return "";
      // Readies the same state for the next member, without allocating again; the input position
      // is kept.
      inflateReset(&z.stream);
      inMember = true;
    }
    z.stream.next_out = output.get();
    z.stream.avail_out = kChunk;
    const int status = inflate(&z.stream, Z_NO_FLUSH);
    if (status == Z_STREAM_END) {
      // The end of the file is acceptable only from here until another member begins.
      inMember = false;
    } else if (status == Z_DATA_ERROR || status == Z_NEED_DICT) {
      return std::string("is a damaged gzip file (") + (z.stream.msg != nullptr ? z.stream.msg : "invalid data") + ")";
    } else if (status == Z_MEM_ERROR) {
      return "cannot be decompressed (out of memory)";
    }
  }
  if (inMember)
    return "is truncated: its gzip data ends before its compressed stream does, so only part of its sequences "
           "could be read";
  return "";
}

std::string damagedStrainMessage(const Strain& strain, const std::string& damage) {
  return "Strain " + strain.id + ": its file " + strain.path + " " + damage +
         ". Replace it with a complete, undamaged copy and run again.";
}

void checkCompressedStrains(const std::vector<Strain>& strains, int nbCores) {
  std::vector<std::size_t> compressed;
  for (std::size_t i = 0; i < strains.size(); i++)
    if (startsWithGzipSignature(strains[i].path)) compressed.push_back(i);
  // One slot per compressed file, so the workers write to separate elements and need no lock.
  std::vector<std::string> damage(compressed.size());
  parallelForChunks(
      nbCores, compressed.size(),
      [&](std::uint64_t begin, std::uint64_t end) {
        for (std::uint64_t c = begin; c < end; c++) damage[c] = gzipDamage(strains[compressed[c]].path);
      },
      1);
  // Reporting after the parallel part makes the strain named independent of which worker finished
  // first.
  for (std::size_t c = 0; c < compressed.size(); c++)
    if (!damage[c].empty()) fatalError(damagedStrainMessage(strains[compressed[c]], damage[c]));
}
