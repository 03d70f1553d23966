// File, folder and text helpers. A failure never returns: it ends the run through fatalError.
#include "common/Utils.hpp"
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>
#include "common/FullDiskReport.hpp"
#include "common/whereami.hpp"

namespace fs = boost::filesystem;

std::string openErrorText(const std::string& filePath, int error) {
  return "Error opening file " + filePath + (error != 0 ? std::string(": ") + std::strerror(error) : std::string());
}

void openFileForReading(const std::string& filePath, std::ifstream& stream) {
  // A failed open need not set errno; cleared first, it cannot make the message name an older,
  // unrelated error.
  errno = 0;
  stream.open(filePath);
  if (!stream.is_open()) fatalError(openErrorText(filePath, errno));
}

void openFileForWriting(const std::string& filePath, std::ofstream& stream) {
  errno = 0;
  stream.open(filePath);
  if (stream.is_open()) return;
  const int error = errno;
  endRunIfNoRoom(error);
  fatalError(openErrorText(filePath, error));
}

// errno is cleared before the file's last writes, so that an error number left by them is theirs;
// an earlier failed write may have left its own before.
void closeFileForWriting(const std::string& filePath, std::ofstream& stream) {
  const int earlier = errno;
  errno = 0;
  stream.close();
  // The fail state is sticky: close() does not clear it, so a write that failed long before is
  // caught here too. When close() leaves no error number of its own, the earlier one decides
  // whether the disk was full.
  if (!stream.fail()) return;
  endRunIfNoRoom(errno != 0 ? errno : earlier);
  fatalError("Error writing file " + filePath);
}

void closeFileForWriting(const std::string& filePath, FILE* file) {
  const bool failed = std::ferror(file) != 0;
  const int earlier = errno;
  errno = 0;
  // fclose stands first in the condition so that the file is closed even when an earlier write has
  // failed.
  if (std::fclose(file) == 0 && !failed) return;
  endRunIfNoRoom(errno != 0 ? errno : earlier);
  fatalError("Error writing file " + filePath);
}

namespace {

// Closes a descriptor when the copy ends, on every path out of it.
struct Descriptor {
  int fd;
  explicit Descriptor(int fd) : fd(fd) {}
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
};

// The message names both ends of the copy, as the library's own copy does.
[[noreturn]] void throwCopyError(const std::string& what, const fs::path& source, const fs::path& destination,
                                 int error) {
  throw fs::filesystem_error("copyFile: " + what, source, destination,
                             boost::system::error_code(error, boost::system::system_category()));
}

}  // namespace

// Failures are thrown with their errno value rather than ending the run here, so
// copyDirectoryRecursively can show them to beforeFailing before it stops.
void copyFile(const fs::path& source, const fs::path& destination, bool overwrite) {
  Descriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) throwCopyError("cannot open", source, destination, errno);
  struct stat info;
  if (::fstat(in.fd, &info) != 0) throwCopyError("cannot read", source, destination, errno);
  if (!S_ISREG(info.st_mode)) throwCopyError("not a regular file", source, destination, EINVAL);
  // O_EXCL makes the open itself refuse an existing destination, with no gap between check and
  // creation; O_TRUNC empties an old file so that a shorter copy leaves no tail of it.
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (overwrite ? O_TRUNC : O_EXCL);
  Descriptor out(::open(destination.c_str(), flags, info.st_mode & 07777));
  if (out.fd < 0) throwCopyError("cannot create", source, destination, errno);
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t got = ::read(in.fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throwCopyError("cannot read", source, destination, errno);
    if (got == 0) break;
    // write may take fewer bytes than asked: of 65536 read, a first write of 40000 leaves 25536
    // for the next turn.
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(out.fd, buffer.data() + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) throwCopyError("cannot write", source, destination, errno);
      done += put;
    }
  }
  // The umask trims the mode given to open, and an overwritten file keeps its old one. A source of
  // 0664 under umask 022 is created as 0644 and set to 0664 here.
  if (::fchmod(out.fd, info.st_mode & 07777) != 0) throwCopyError("cannot set the permissions", source, destination, errno);
  const int fd = out.fd;
  // Taken from the Descriptor so that its destructor does not close it again; the close is done by
  // hand because a file system may report a failed write only then.
  out.fd = -1;
  if (::close(fd) != 0) throwCopyError("cannot write", source, destination, errno);
}

int getNbLinesInFile(const std::string& filename) {
  std::ifstream file;
  openFileForReading(filename, file);
  // Counts line feeds, so a last line without one is left out: "a\nb" gives 1, while
  // getVectorStringFromFile returns two lines for it.
  return static_cast<int>(
      std::count(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>(), '\n'));
}

std::vector<std::string> getVectorStringFromFile(const std::string& filePath) {
  std::ifstream file;
  openFileForReading(filePath, file);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(file, line))
    if (!line.empty()) lines.push_back(line);
  return lines;
}

std::string readFileAsString(const char* fileName) {
  std::ifstream file;
  openFileForReading(fileName, file);
  std::string content;
  file.seekg(0, std::ios::end);
  // Used only to reserve memory; tellg gives -1 on failure, which the test for a positive size
  // keeps from becoming a huge reservation.
  const std::streamoff size = file.tellg();
  if (size > 0) content.reserve(static_cast<std::size_t>(size));
  file.seekg(0, std::ios::beg);
  content.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  return content;
}

void createFolder(const std::string& path) {
  try {
    if (fs::exists(path)) return;
    if (!fs::create_directories(path)) fatalError("Could not create dir " + path + " - unknown reasons...");
  } catch (const fs::filesystem_error& e) {
    endRunIfNoRoom(e.code().value());
    fatalError(e.what());
  }
}

void removeOldAndCreateFolder(const std::string& path, const std::string& reason) {
  try {
    // symlink_status does not follow links, so a dangling link counts as existing and is removed;
    // fs::exists(path) alone would miss it. For a link, remove_all deletes the link and leaves its
    // target.
    if (fs::exists(fs::symlink_status(path))) {
      std::cerr << "[WARNING] Removing " << path << " because path already exists (" << reason << "). "
                << std::endl;
      fs::remove_all(path);
    }
  } catch (const fs::filesystem_error& e) {
    fatalError(e.what());
  }
  createFolder(path);
}

namespace {

// Copies what a folder holds into an existing folder; each target is named from the entry's own
// file name, so the way the source path is written (trailing or doubled '/') does not matter.
void copyFolderContents(const fs::path& from, const fs::path& to) {
  for (fs::directory_iterator it(from), end; it != end; ++it) {
    const fs::path& entry = it->path();
    const fs::path target = to / entry.filename();
    // Links are judged as links: one that points to a folder is copied as a link and not entered,
    // so a link back to a parent cannot cause endless recursion.
    const fs::file_status status = fs::symlink_status(entry);
    if (fs::is_symlink(status)) {
      fs::copy_symlink(entry, target);
    } else if (fs::is_directory(status)) {
      fs::create_directory(target);
      copyFolderContents(entry, target);
    } else if (fs::is_regular_file(status)) {
      copyFile(entry, target);
    } else {
      fatalError("Cannot copy " + entry.string() + ": it is not a folder, a regular file or a symbolic link");
    }
  }
}

}  // namespace

void copyDirectoryRecursively(const fs::path& sourceDir, const fs::path& destinationDir,
                              const std::function<void(const fs::filesystem_error&)>& beforeFailing) {
  try {
    if (!fs::exists(sourceDir) || !fs::is_directory(sourceDir))
      fatalError("Source directory " + sourceDir.string() + " does not exist or is not a directory");
    if (fs::exists(fs::symlink_status(destinationDir)))
      fatalError("Destination directory " + destinationDir.string() + " already exists");
    if (!fs::create_directory(destinationDir))
      fatalError("Cannot create destination directory " + destinationDir.string());

    copyFolderContents(sourceDir, destinationDir);
  } catch (const fs::filesystem_error& e) {
    if (beforeFailing) beforeFailing(e);
    fatalError(e.what());
  }
}

std::vector<std::string> splitAt(const std::string& text, char separator) {
  std::vector<std::string> items;
  for (std::string::size_type start = 0;;) {
    const std::string::size_type end = text.find(separator, start);
    items.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return items;
    // May equal the text's length, where substr still gives an empty item: "a," yields "a" and
    // then "".
    start = end + 1;
  }
}

// Strips every trailing slash, not just one: "out//" becomes "out", and "/" becomes the empty
// text.
std::string stripLastSlashIfExists(std::string path) {
  while (!path.empty() && path.back() == '/') path.pop_back();
  return path;
}

std::string getDirWhereTOVRINIsInstalled() {
  // The first call, without a buffer, only asks for the length; the second must report the same
  // length or the run ends.
  const int length = wai_getExecutablePath(nullptr, 0, nullptr);
  if (length < 1) fatalError("Error on Utils::getDirWhereTOVRINIsInstalled()");
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[length + 1]);
  if (!buffer) fatalError("Error on Utils::getDirWhereTOVRINIsInstalled()");
  int dirnameLength = 0;
  if (wai_getExecutablePath(buffer.get(), length, &dirnameLength) != length)
    fatalError("Error on Utils::getDirWhereTOVRINIsInstalled()");
  buffer[length] = '\0';
  // Cuts the path at its folder: for /opt/t/bin/x the length is 12 and dirnameLength 10, which
  // leaves /opt/t/bin.
  buffer[dirnameLength] = '\0';
  return std::string(buffer.get());
}

namespace {

struct NumberReading {
  double value = 0.0;
  bool isNumber = false;
  std::size_t length = 0;  // characters read as the number
};

// strtod in the classic locale, whatever the process's locale is; out of range is no number.
NumberReading readNumber(const std::string& s) {
  static const locale_t classic = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  const char* begin = s.c_str();
  char* end = nullptr;
  errno = 0;
  const double value = strtod_l(begin, &end, classic);
  NumberReading reading;
  // strtod sets errno only on error, hence the reset above. "0.5abc" is read as 0.5 with length 3;
  // "1e999" overflows and returns the untouched reading, isNumber false and length 0.
  if (end == begin || errno == ERANGE) return reading;
  reading.value = value;
  reading.isNumber = true;
  reading.length = static_cast<std::size_t>(end - begin);
  return reading;
}

bool startsWithBlank(const std::string& text) {
  // strtoll and strtod skip leading blanks silently, so the whole-text readers must refuse them
  // themselves. The cast is needed because isspace is undefined for negative char values.
  return !text.empty() && std::isspace(static_cast<unsigned char>(text[0]));
}

}  // namespace

std::pair<double, bool> is_number(const std::string& s) {
  const NumberReading reading = readNumber(s);
  return {reading.value, reading.isNumber};
}

std::size_t numberPrefixLength(const std::string& s) { return readNumber(s).length; }

std::string shortestText(double value) {
  // Whole digits before the point are written out (2500, not 2.5e+03) up to 17 of them.
  const double magnitude = std::fabs(value);
  const int integerDigits = magnitude >= 1 && magnitude < 1e17 ? static_cast<int>(std::log10(magnitude)) + 1 : 1;
  std::string text;
  // Seventeen significant digits are enough to identify any finite double, so the search stops
  // there. 16.3125 fails as 16, 16.3, 16.31 and 16.312, then succeeds at precision 6.
  for (int precision = 1; precision <= 17; ++precision) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out.precision(std::max(precision, integerDigits));
    out << value;
    text = out.str();
    if (readNumber(text).value == value) break;
  }
  return text;
}

bool readWholeInteger(const std::string& text, long long& value) {
  // The empty text needs its own test: strtoll would stop at its start, which is also its end, and
  // it would pass as 0.
  if (text.empty() || startsWithBlank(text)) return false;
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const long long n = std::strtoll(begin, &end, 10);
  if (errno == ERANGE || end != begin + text.size()) return false;
  value = n;
  return true;
}

bool readWholeReal(const std::string& text, double& value) {
  if (startsWithBlank(text)) return false;
  const NumberReading reading = readNumber(text);
  // strtod also accepts "inf" and "nan", which isfinite refuses; the empty text fails on isNumber.
  if (!reading.isNumber || reading.length != text.size() || !std::isfinite(reading.value)) return false;
  value = reading.value;
  return true;
}

std::string reverse_complement(const std::string& seq) {
  // Reversed first, then complemented in place: "AACG" becomes "GCAA" and then "CGTT".
  std::string result(seq.rbegin(), seq.rend());
  for (char& c : result) {
    switch (c) {
      case 'A': c = 'T'; break;
      case 'C': c = 'G'; break;
      case 'G': c = 'C'; break;
      case 'T': c = 'A'; break;
      case 'a': c = 't'; break;
      case 'c': c = 'g'; break;
      case 'g': c = 'c'; break;
      case 't': c = 'a'; break;
      case 'N': case '*': break;
      // Other letters, such as the ambiguity code R, become '?'; N and * stay as they are.
      default: c = '?';
    }
  }
  return result;
}
