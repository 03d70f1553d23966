#include "common/SequenceFileStart.hpp"
#include <zlib.h>
#include <algorithm>
#include <boost/filesystem.hpp>
#include <gatb/gatb_core.hpp>
#include "common/Utils.hpp"

namespace {

// Enough to tell text from binary data and to see how its lines end.
constexpr std::size_t kStartBytes = 4096;
const std::string kByteOrderMark = "\xef\xbb\xbf";

bool isBlank(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
// Bytes no text file holds: control characters other than the blanks.
bool isBinary(unsigned char c) { return c < 0x20 ? !isBlank(c) : c == 0x7f; }

// Reads the start of the content of `file`: a byte-order mark and blank characters are skipped
// (however many there are), then up to kStartBytes are kept. False when the content cannot be read.
bool readStart(gzFile file, SequenceFileStart& start) {
  std::string buffer(kStartBytes + 1, '\0');
  bool atStart = true;
  for (;;) {
    const int got = gzread(file, &buffer[0], static_cast<unsigned>(buffer.size()));
    int status = Z_OK;
    gzerror(file, &status);
    if (got < 0 || (status != Z_OK && status != Z_STREAM_END)) return false;
    std::size_t from = 0;
    const std::size_t size = static_cast<std::size_t>(got);
    if (atStart && size >= kByteOrderMark.size() && buffer.compare(0, kByteOrderMark.size(), kByteOrderMark) == 0)
      from = kByteOrderMark.size();
    atStart = false;
    if (start.text.empty())
      while (from < size && isBlank(static_cast<unsigned char>(buffer[from]))) from++;
    if (start.text.empty()) start.skipped += from;
    start.text.append(buffer, from, size - from);
    if (start.text.size() > kStartBytes) {
      start.text.resize(kStartBytes);
      start.whole = false;
      return true;
    }
    if (size < buffer.size()) return true;
  }
}

}  // namespace

std::string sequenceFileStartFault(const SequenceFileStart& start, bool libraryAccepts) {
  const std::string content = start.compressed ? "is gzip-compressed and its content " : "";
  const std::string& text = start.text;
  if (text.empty()) return content + (start.skipped == 0 ? "is empty" : "holds only blank lines");
  if (text.find('\r') != std::string::npos && text.find('\n') == std::string::npos)
    return content +
           "has lines that end with carriage returns only (an old Mac text file), which the graph library reads as "
           "one line: convert them to line feeds, e.g. with tr '\\r' '\\n'";
  if (libraryAccepts || text[0] == '>' || text[0] == '@') return "";
  if (std::any_of(text.begin(), text.end(), [](unsigned char c) { return isBinary(c); }))
    return content + "is not text but binary data";
  return content + "does not start with a FASTA ('>') or FASTQ ('@') header line";
}

std::string sequenceFileFault(const std::string& path) {
  boost::system::error_code error;
  if (boost::filesystem::is_directory(path, error)) return "is a folder";
  gzFile file = gzopen(path.c_str(), "rb");
  if (file == nullptr) return "";
  SequenceFileStart start;
  const bool read = readStart(file, start);
  start.compressed = gzdirect(file) == 0;
  gzclose(file);
  if (!read) return "";
  if (start.whole && start.text.empty() && start.skipped == 0 && !boost::filesystem::is_regular_file(path, error))
    return "is not a regular file and reads as empty";
  // The library's own guess, so that every file it takes is still read.
  gatb::core::bank::IBank* bank = gatb::core::bank::impl::BankFastaFactory().createBank(path);
  const bool libraryAccepts = bank != nullptr;
  if (libraryAccepts) {
    LOCAL(bank);  // released here
  }
  return sequenceFileStartFault(start, libraryAccepts);
}

std::string refusedStrainMessage(const Strain& strain, const std::string& fault) {
  return "Strain " + strain.id + ": its file " + strain.path + " " + fault +
         ". Give the strain a FASTA or FASTQ file of its sequences (plain or gzip-compressed) and run again.";
}
