// Strain files that cannot give what they hold: gzip files cut short or damaged, and strains
// without a single k-mer, with the texts of the messages that end the run.
#include <gtest/gtest.h>
#include <zlib.h>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>
#include "ChildRun.hpp"
#include "step1/CompressedStrains.hpp"
#include "step1/EmptyGraph.hpp"
#include "step1/StrainBanks.hpp"
#include "common/Utils.hpp"

namespace {

std::string gzipped(const std::string& text) {
  char pattern[] = "/tmp/tovrin_gzip_XXXXXX";
  const int fd = mkstemp(pattern);
  if (fd < 0) std::abort();
  gzFile out = gzdopen(fd, "wb");
  gzwrite(out, text.data(), static_cast<unsigned>(text.size()));
  gzclose(out);
  const std::string bytes = readFileAsString(pattern);
  std::remove(pattern);
  return bytes;
}

void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

std::string randomFasta(std::mt19937& rng, std::size_t length) {
  std::string text = ">contig\n";
  for (std::size_t i = 0; i < length; i++) text += "ACGT"[rng() % 4];
  return text + "\n";
}

const std::string kTruncated =
    "is truncated: its gzip data ends before its compressed stream does, so only part of its sequences could be read";

}  // namespace

TEST(GzipDamage, WholeFilesPassAndCutOrDamagedOnesAreNamed) {
  const ScratchDir scratch;
  const std::string& folder = scratch.path();
  std::mt19937 rng(5);
  const std::string member = gzipped(randomFasta(rng, 300000)), second = gzipped(randomFasta(rng, 1000));
  std::string flipped = member;
  flipped[member.size() / 2] ^= 0x55;
  std::string badChecksum = member;
  badChecksum[member.size() - 6] ^= 0x01;  // inside the CRC-32 of the trailer
  struct Case {
    const char* name;
    std::string bytes, damage;
  };
  const std::vector<Case> cases = {
      {"whole", member, ""},
      {"two members", member + second, ""},
      {"data after the last member", member + std::string("\n\0\0garbage", 10), ""},
      {"cut in the middle", member.substr(0, member.size() / 2), kTruncated},
      {"cut inside the trailer", member.substr(0, member.size() - 1), kTruncated},
      {"second member cut", member + second.substr(0, second.size() - 8), kTruncated},
      {"only the header", member.substr(0, 10), kTruncated},
      {"flipped byte", flipped, "is a damaged gzip file ("},
      {"wrong checksum", badChecksum, "is a damaged gzip file (incorrect data check)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder + "/strain.fa.gz";
    writeBytes(path, c.bytes);
    const std::string damage = gzipDamage(path);
    if (c.damage.empty() || c.damage.back() != '(')
      EXPECT_EQ(damage, c.damage);
    else
      EXPECT_EQ(damage.substr(0, c.damage.size()), c.damage) << damage;
  }
  EXPECT_EQ(gzipDamage(folder + "/missing.gz"), "cannot be read (No such file or directory)");
}

TEST(GzipDamage, MessageNamesTheStrainItsFileAndTheFix) {
  const Strain strain = {"S7", "1", "/data/strains/s7.fa.gz"};
  EXPECT_EQ(damagedStrainMessage(strain, kTruncated),
            "Strain S7: its file /data/strains/s7.fa.gz is truncated: its gzip data ends before its compressed stream "
            "does, so only part of its sequences could be read. Replace it with a complete, undamaged copy and run again.");
}

TEST(EmptyGraph, KmersAreRunsOfKNucleotides) {
  struct Case {
    const char* sequence;
    std::size_t k;
    bool holds;
  };
  const Case cases[] = {
      {"", 1, false},          {"ACGT", 4, true},      {"ACGT", 5, false},   {"acgtACGT", 8, true},
      {"ACGNTAC", 4, false},  {"ACGNTACGT", 5, true}, {"MKLVVAGT", 3, true}, {"MKLVVAGT", 4, false},
      {"NNNNNNNN", 2, false},  {"AC-GT", 3, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(holdsKmer(c.sequence, std::string(c.sequence).size(), c.k), c.holds) << c.sequence << " k " << c.k;
}

TEST(EmptyGraph, FindsTheFirstStrainWithAKmer) {
  const ScratchDir scratch;
  const std::string& folder = scratch.path();
  writeBytes(folder + "/short.fa", ">a\nACGTACGTAC\n>b\nACGTACG\n");
  writeBytes(folder + "/protein.fa", ">p\nMKLVVLLAAGGHHKKLLPPQQRRSSTTVVWWYYMKLV\n");
  writeBytes(folder + "/later.fa", ">a\nACGT\n>b\nNNNNNACGTACGTACGTNNNN\n");
  const std::vector<std::string> paths = {folder + "/short.fa", folder + "/protein.fa", folder + "/later.fa"};
  StrainBanks banks(paths, folder);
  EXPECT_EQ(firstStrainWithKmer(banks, 12), 2u);
  EXPECT_EQ(firstStrainWithKmer(banks, 13), 3u);
  EXPECT_EQ(firstStrainWithKmer(banks, 10), 0u);
}

TEST(EmptyGraph, Messages) {
  const std::vector<Strain> strains = {{"s0", "1", "/d/s0.fa"}, {"s1", "0", "/d/s1.fa"}};
  const std::string reason = " (no run of 31 letters A, C, G, T: the sequences are shorter, only N, or not DNA, as "
                             "in a protein file, or there are none):\n";
  const std::string advice = "Give each strain listed the file of its genome, or remove it from the strains file.";
  EXPECT_EQ(noKmerMessage({strains[0]}, 1, 31, "out/step1"),
            "No k-mer of length 31 in the file of 1 strain" + reason + "  strain s0, file /d/s0.fa\n" + advice);
  EXPECT_EQ(noKmerMessage(strains, 2, 31, "out/step1"), "No k-mer of length 31 in the files of 2 strains" + reason +
                                                            "  strain s0, file /d/s0.fa\n  strain s1, file /d/s1.fa\n" +
                                                            advice);
  EXPECT_EQ(noKmerMessage(strains, 1, 31, "out/step1"),
            "The graph of the strains holds no k-mer although strain s1 (file /d/s1.fa) gives some: the graph library "
            "could not write its temporary files in out/step1/tmp or its store out/step1/graph.h5 (is the disk full?). "
            "Free space in the output folder and run again.");
  EXPECT_EQ(noUnitigMessage(1200, "out/step1"),
            "The graph holds 1200 k-mers but gave no unitig: the graph library could not write or read back its store "
            "out/step1/graph.h5 (is the disk full?). Free space in the output folder and run again.");
}
