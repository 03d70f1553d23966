// File, folder and text helpers. A failure never returns: it ends the run through fatalError.
#include "Utils.hpp"
#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <locale.h>
#include "whereami.hpp"

namespace fs = boost::filesystem;

// Also serves as a readability probe: checkStrainsFile opens each FASTA path with it and lets the
// stream close at once.
void openFileForReading(const std::string& filePath, std::ifstream& stream) {
  stream.open(filePath);
  if (!stream.is_open()) fatalError("Error opening file " + filePath);
}

// An existing file is emptied by the open, before the caller writes anything.
void openFileForWriting(const std::string& filePath, std::ofstream& stream) {
  stream.open(filePath);
  if (!stream.is_open()) fatalError("Error opening file " + filePath);
}

// Counts newline characters, so a last line without one is not counted: "a\nb" gives 1, and an
// empty file gives 0.
int getNbLinesInFile(const std::string& filename) {
  std::ifstream file;
  openFileForReading(filename, file);
  return static_cast<int>(
      std::count(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>(), '\n'));
}

// Empty lines are dropped, so an index in the result is not a line number of the file.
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
  const std::streamoff size = file.tellg();
  // The size is only a capacity hint; the iterators below read to the end of the file whatever
  // tellg() returned.
  if (size > 0) content.reserve(static_cast<std::size_t>(size));
  file.seekg(0, std::ios::beg);
  content.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  return content;
}

// A path that exists is left as it is, so repeated calls are harmless. Missing parent folders are
// made too, and a false from create_directories is treated as a failure.
void createFolder(const std::string& path) {
  try {
    if (fs::exists(path)) return;
    if (!fs::create_directories(path)) fatalError("Could not create dir " + path + " - unknown reasons...");
  } catch (const fs::filesystem_error& e) {
    fatalError(e.what());
  }
}

void removeOldAndCreateFolder(const std::string& path, const std::string& reason) {
  try {
    // symlink_status looks at the link itself, so a dangling link counts as existing and is
    // removed; plain exists() would follow it and miss it. For a link, remove_all deletes the link
    // and not its target.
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

// The destination must not exist yet, but its parent must, since create_directory makes a single
// level. The iterator yields a folder before its contents, so each target's parent is already
// there when an entry is copied.
void copyDirectoryRecursively(const fs::path& sourceDir, const fs::path& destinationDir) {
  try {
    if (!fs::exists(sourceDir) || !fs::is_directory(sourceDir))
      fatalError("Source directory " + sourceDir.string() + " does not exist or is not a directory");
    if (fs::exists(fs::symlink_status(destinationDir)))
      fatalError("Destination directory " + destinationDir.string() + " already exists");
    if (!fs::create_directory(destinationDir))
      fatalError("Cannot create destination directory " + destinationDir.string());

    const std::string source = sourceDir.string();
    const std::string destination = destinationDir.string();
    for (fs::recursive_directory_iterator it(sourceDir), end; it != end; ++it) {
      const fs::path& entry = it->path();
      std::string relative = entry.string();
      // Cuts the source prefix from the entry's path: with source "/a/src" and destination "/b",
      // "/a/src/js/x.js" becomes "/js/x.js" and the target is "/b/js/x.js".
      const std::size_t at = relative.find(source);
      if (at != std::string::npos) relative.erase(at, source.size());
      const fs::path target(destination + relative);

      // The status is taken without following links, so a link is recreated as a link, and its
      // target is neither copied nor walked into.
      const fs::file_status status = fs::symlink_status(entry);
      if (fs::is_symlink(status))
        fs::copy_symlink(entry, target);
      else if (fs::is_directory(status))
        fs::create_directory(target);
      else if (fs::is_regular_file(status))
        fs::copy_file(entry, target, fs::copy_options::none);
      else
        fatalError("Cannot copy " + entry.string() + ": it is not a folder, a regular file or a symbolic link");
    }
  } catch (const fs::filesystem_error& e) {
    fatalError(e.what());
  }
}

// Removes every trailing slash, not just one: "out//" gives "out", and "/" gives an empty string,
// which callers must expect.
std::string stripLastSlashIfExists(std::string path) {
  while (!path.empty() && path.back() == '/') path.pop_back();
  return path;
}

std::string getDirWhereTOVRINIsInstalled() {
  // The first call has no buffer and only asks for the path's length; the second fills a buffer of
  // that size and must report the same length.
  const int length = wai_getExecutablePath(nullptr, 0, nullptr);
  if (length < 1) fatalError("Error on Utils::getDirWhereTOVRINIsInstalled()");
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[length + 1]);
  if (!buffer) fatalError("Error on Utils::getDirWhereTOVRINIsInstalled()");
  int dirnameLength = 0;
  if (wai_getExecutablePath(buffer.get(), length, &dirnameLength) != length)
    fatalError("Error on Utils::getDirWhereTOVRINIsInstalled()");
  buffer[length] = '\0';
  // Ending the string at the folder's length cuts off the program name: for "/opt/t/bin/prog",
  // length is 15 and dirnameLength 10, leaving "/opt/t/bin".
  buffer[dirnameLength] = '\0';
  return std::string(buffer.get());
}

// The second member tells whether a number was read; when it is false the first is 0.0 and means
// nothing. "nan" and "inf" count as numbers here, which is why checkStrainsFile tests for finite
// values separately.
std::pair<double, bool> is_number(const std::string& s) {
  // The classic locale, whatever the process's locale is.
  static const locale_t classic = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  const char* begin = s.c_str();
  char* end = nullptr;
  // strtod_l sets errno on a range error but does not clear it on success, so a stale ERANGE would
  // otherwise refuse a good number.
  errno = 0;
  const double value = strtod_l(begin, &end, classic);
  if (end == begin || errno == ERANGE) return {0.0, false};
  return {value, true};
}

// Reverses first, then complements each letter in place, keeping its case: "AACgN" becomes
// "NgCAA", then "NcGTT". Any character outside the listed ones, lowercase 'n' included, becomes
// '?'.
std::string reverse_complement(const std::string& seq) {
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
      default: c = '?';
    }
  }
  return result;
}
