#include "common/SequenceFileStart.hpp"
#include <zlib.h>
#include <algorithm>
#include <boost/filesystem.hpp>
#include <gatb/gatb_core.hpp>
#include "common/Utils.hpp"

namespace {

// Enough to tell text from binary data and to hold the part of the file the library looks at.
constexpr int kStartBytes = 4096;

bool isBlank(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
// Bytes no text file holds: control characters other than the blanks.
bool isBinary(unsigned char c) { return c < 0x20 ? !isBlank(c) : c == 0x7f; }

}  // namespace

std::string refusedSequenceFileFault(const std::string& start, bool whole, bool compressed) {
  const std::string content = compressed ? "is gzip-compressed and its content " : "";
  if (start.empty()) return content + "is empty";
  const std::string unreadHeader =
      content +
      "does not start with a header line that the graph library reads: the first header line must end within the "
      "first 256 bytes and hold only printable ASCII characters";
  const auto first = std::find_if(start.begin(), start.end(), [](unsigned char c) { return !isBlank(c); });
  if (first == start.end()) return whole ? content + "holds only blank lines" : unreadHeader;
  if (*first == '>' || *first == '@') return unreadHeader;
  if (std::any_of(start.begin(), start.end(), [](unsigned char c) { return isBinary(c); }))
    return content + "is not text but binary data";
  return content + "does not start with a FASTA ('>') or FASTQ ('@') header line";
}

std::string sequenceFileFault(const std::string& path) {
  boost::system::error_code error;
  if (boost::filesystem::is_directory(path, error)) return "is a folder";
  // The library's own test, so that exactly the files it refuses are refused here.
  gatb::core::bank::IBank* bank = gatb::core::bank::impl::BankFastaFactory().createBank(path);
  if (bank != nullptr) {
    LOCAL(bank);
    return "";
  }
  gzFile file = gzopen(path.c_str(), "rb");
  if (file == nullptr) return "";
  std::string start(kStartBytes + 1, '\0');
  const int got = gzread(file, &start[0], static_cast<unsigned>(start.size()));
  int status = Z_OK;
  gzerror(file, &status);
  const bool compressed = gzdirect(file) == 0;
  gzclose(file);
  if (got < 0 || (status != Z_OK && status != Z_STREAM_END)) return "";
  start.resize(static_cast<std::size_t>(got));
  const bool whole = got <= kStartBytes;
  if (whole && start.empty() && !boost::filesystem::is_regular_file(path, error))
    return "is not a regular file and reads as empty";
  return refusedSequenceFileFault(start.substr(0, kStartBytes), whole, compressed);
}

std::string refusedStrainMessage(const Strain& strain, const std::string& fault) {
  return "Strain " + strain.id + ": its file " + strain.path + " " + fault +
         ". Give the strain a FASTA or FASTQ file of its sequences (plain or gzip-compressed) and run again.";
}
