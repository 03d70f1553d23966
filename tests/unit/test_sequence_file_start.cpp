// Strain files the graph library refuses to open: each is found, and what is wrong with it is told;
// every file the library opens passes.
#include <gtest/gtest.h>
#include <zlib.h>
#include <string>
#include "ChildRun.hpp"
#include "common/SequenceFileStart.hpp"
#include "common/Utils.hpp"

namespace {

std::string gzipped(const std::string& text) {
  std::string out(compressBound(text.size()) + 64, '\0');
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

const std::string kNoHeader = "does not start with a FASTA ('>') or FASTQ ('@') header line";
const std::string kUnreadHeader =
    "does not start with a header line that the graph library reads: the first header line must end within the "
    "first 256 bytes and hold only printable ASCII characters";
const std::string kCompressed = "is gzip-compressed and its content ";

}  // namespace

TEST(SequenceFileStart, FilesTheLibraryRefusesAreToldAndTheOthersPass) {
  ScratchDir dir;
  const std::string binary("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  struct Case {
    const char* what;
    std::string bytes;
    std::string fault;
  } cases[] = {
      {"FASTA", ">s\nACGT\n", ""},
      {"FASTQ", "@s\nACGT\n+\nIIII\n", ""},
      {"blank lines and blanks before the header", "\n \t\r\n  >s\nACGT\n", ""},
      {"a header line of 256 bytes with its line feed", ">" + std::string(254, 'h') + "\nACGT\n", ""},
      {"a header line and nothing more", ">s\n", ""},
      {"gzip FASTA", gzipped(">s\nACGT\n"), ""},
      {"empty", "", "is empty"},
      {"blanks only", " \n\t\n\r\n", "holds only blank lines"},
      {"sequence without header", "ACGTACGT\n", kNoHeader},
      {"a table given as a strain", "id\tphenotype\n", kNoHeader},
      {"binary", binary, "is not text but binary data"},
      {"a NUL in the header", std::string(">s\0\nACGT\n", 9), kUnreadHeader},
      {"a NUL after text without header", std::string("ACGT\0\n", 6), "is not text but binary data"},
      {"a header line of 257 bytes with its line feed", ">" + std::string(255, 'h') + "\nACGT\n", kUnreadHeader},
      {"blank lines that push the header past 256 bytes", std::string(5000, '\n') + ">s\nACGT\n", kUnreadHeader},
      {"a header with a non-ASCII letter", ">souche_\xc3\xa9\nACGT\n", kUnreadHeader},
      {"gzip of nothing", gzipped(""), kCompressed + "is empty"},
      {"gzip of blank lines", gzipped("\n\n"), kCompressed + "holds only blank lines"},
      {"gzip without header", gzipped("ACGT\n"), kCompressed + kNoHeader},
  };
  int i = 0;
  for (const Case& c : cases) {
    const std::string path = dir / ("s" + std::to_string(i++) + ".fa");
    writeText(path, c.bytes);
    EXPECT_EQ(sequenceFileFault(path), c.fault) << c.what;
  }
  EXPECT_EQ(sequenceFileFault("/dev/null"), "is not a regular file and reads as empty");
  createFolder(dir / "folder.fa");
  EXPECT_EQ(sequenceFileFault(dir / "folder.fa"), "is a folder");
}

TEST(SequenceFileStart, AGzipFileDamagedInItsFirstBytesIsLeftToTheDamageCheck) {
  ScratchDir dir;
  const std::string whole = gzipped(">s\nACGT\n");
  writeText(dir / "cut.fa.gz", whole.substr(0, 12));
  EXPECT_EQ(sequenceFileFault(dir / "cut.fa.gz"), "");
}

TEST(SequenceFileStart, TheMessageNamesTheStrainItsFileAndTheFix) {
  EXPECT_EQ(refusedStrainMessage(Strain{"S2", "1", "/abs/s2.fa.gz"}, kCompressed + "is empty"),
            "Strain S2: its file /abs/s2.fa.gz is gzip-compressed and its content is empty. Give the strain a "
            "FASTA or FASTQ file of its sequences (plain or gzip-compressed) and run again.");
}
