// Strain files Step 1 cannot read: each is found, and what is wrong with it is told; every file the
// library's reader reads in full passes, also those that the library's format guess refuses.
#include <gtest/gtest.h>
#include <zlib.h>
#include <string>
#include "ChildRun.hpp"
#include "common/SequenceFileStart.hpp"
#include "common/Utils.hpp"

namespace {

// Compresses in a single deflate call. That works because the buffer is larger than the result can
// be: compressBound allows for a zlib wrapper, and the 64 extra bytes cover the longer gzip header
// and trailer. With less room Z_FINISH would stop early and leave a cut stream. An empty text
// still gives a complete gzip stream with header and trailer.
std::string gzipped(const std::string& text) {
  std::string out(compressBound(text.size()) + 64, '\0');
  z_stream z{};
  // Adding 16 to the window bits of 15 makes zlib write a gzip wrapper; 15 alone would give a zlib
  // stream, which is not a gzip file.
  deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  // total_out has to be read before deflateEnd; it cuts the buffer's unused zero bytes, which
  // would otherwise trail the stream.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

const std::string kNoHeader = "does not start with a FASTA ('>') or FASTQ ('@') header line";
// The doubled backslashes put a literal \r and \n into the message, so the user can copy the tr
// command as shown.
const std::string kCarriageReturns =
    "has lines that end with carriage returns only (an old Mac text file), which the graph library reads as one "
    "line: convert them to line feeds, e.g. with tr '\\r' '\\n'";
const std::string kByteOrderMark = "\xef\xbb\xbf";
// Ends in a blank because a plain file's fault text follows directly: the same words then describe
// the unpacked content.
const std::string kCompressed = "is gzip-compressed and its content ";

}  // namespace

TEST(SequenceFileStart, FilesStep1CannotReadAreToldAndTheOthersPass) {
  ScratchDir dir;
  // The length is given because the literal holds NUL bytes: without it the string would end after
  // the first 8 of its 16 bytes.
  const std::string binary("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  // An empty fault means the file must pass. Rows with a NUL state their length, such as 9 for
  // ">s\0\nACGT\n". The header rows sit on both sides of 256 bytes: '>' with 254 letters and the
  // line feed makes 256, with 255 letters 257, and both must pass.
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
      {"carriage-return and line-feed line ends", ">s\r\nACGT\r\n", ""},
      {"a line before the first header, which the library's guess takes", "notes\n>s\nACGT\n", ""},
      // Refused by the library's guess, read in full by its reader.
      {"a first header word of 255 bytes", ">" + std::string(255, 'h') + "\nACGT\n", ""},
      {"a first header word of 10000 bytes", ">" + std::string(10000, 'h') + " d\nACGT\n", ""},
      {"blank lines that push the header past 256 bytes", std::string(5000, '\n') + ">s\nACGT\n", ""},
      {"a header with a non-ASCII letter in UTF-8", ">souch\xc3\xa9_01\nACGT\n", ""},
      {"a header with a non-ASCII letter in Latin-1", ">souch\xe9_01\nACGT\n", ""},
      {"a control byte in the header", ">s\x01x\nACGT\n", ""},
      {"a NUL in the header", std::string(">s\0\nACGT\n", 9), ""},
      {"a byte-order mark", kByteOrderMark + ">s\nACGT\n", ""},
      {"a byte-order mark before FASTQ", kByteOrderMark + "@s\nACGT\n+\nIIII\n", ""},
      {"gzip of a byte-order mark and a non-ASCII header", gzipped(kByteOrderMark + ">souch\xe9\nACGT\n"), ""},
      // Refused.
      {"empty", "", "is empty"},
      {"blanks only", " \n\t\n\r\n", "holds only blank lines"},
      {"a byte-order mark only", kByteOrderMark + "\n", "holds only blank lines"},
      {"sequence without header", "ACGTACGT\n", kNoHeader},
      {"a byte-order mark and no header", kByteOrderMark + "ACGT\n", kNoHeader},
      {"a table given as a strain", "id\tphenotype\n", kNoHeader},
      {"binary", binary, "is not text but binary data"},
      {"a NUL after text without header", std::string("ACGT\0\n", 6), "is not text but binary data"},
      {"carriage returns only", ">s\rACGT\rACGT\r>t\rACGT\r", kCarriageReturns},
      {"carriage returns only after blank lines", "\n\n>s\rACGT\r", kCarriageReturns},
      {"carriage returns only past the first 4 KB", ">s\r" + std::string(5000, 'A') + "\r", kCarriageReturns},
      {"gzip of nothing", gzipped(""), kCompressed + "is empty"},
      {"gzip of blank lines", gzipped("\n\n"), kCompressed + "holds only blank lines"},
      {"gzip without header", gzipped("ACGT\n"), kCompressed + kNoHeader},
      {"gzip with carriage returns only", gzipped(">s\rACGT\r"), kCompressed + kCarriageReturns},
  };
  int i = 0;
  for (const Case& c : cases) {
    const std::string path = dir / ("s" + std::to_string(i++) + ".fa");
    writeText(path, c.bytes);
    EXPECT_EQ(sequenceFileFault(path), c.fault) << c.what;
  }
  // A device is told apart from a regular empty file, whose fault is just "is empty".
  EXPECT_EQ(sequenceFileFault("/dev/null"), "is not a regular file and reads as empty");
  // The folder carries a FASTA file's extension, so the name alone cannot reveal the fault.
  createFolder(dir / "folder.fa");
  EXPECT_EQ(sequenceFileFault(dir / "folder.fa"), "is a folder");
}

TEST(SequenceFileStart, AGzipFileDamagedInItsFirstBytesIsLeftToTheDamageCheck) {
  ScratchDir dir;
  const std::string whole = gzipped(">s\nACGT\n");
  // Twelve bytes keep the 10-byte gzip header and two bytes of compressed data, so the file is
  // still recognisable as gzip but its data and trailer are cut.
  writeText(dir / "cut.fa.gz", whole.substr(0, 12));
  EXPECT_EQ(sequenceFileFault(dir / "cut.fa.gz"), "");
}

TEST(SequenceFileStart, TheMessageNamesTheStrainItsFileAndTheFix) {
  // Fault texts have no subject and no full stop, since the message sets the strain and path
  // before them and the stop and advice after them.
  EXPECT_EQ(refusedStrainMessage(Strain{"S2", "1", "/abs/s2.fa.gz"}, kCompressed + "is empty"),
            "Strain S2: its file /abs/s2.fa.gz is gzip-compressed and its content is empty. Give the strain a "
            "FASTA or FASTQ file of its sequences (plain or gzip-compressed) and run again.");
}
