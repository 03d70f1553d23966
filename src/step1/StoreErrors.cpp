// The store's errors are read from what it prints on the C stream stderr.
#include "step1/StoreErrors.hpp"
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <boost/filesystem.hpp>
#include "common/DiskSpace.hpp"
#include "common/MemoryLimit.hpp"
#include "step1/GraphCrashGuard.hpp"
#include "common/Utils.hpp"

const char kDiskFullAdvice[] =
    "Free some room on that disk, or give -output a folder on a disk with more room, then run TOVRIN again.";

namespace {

std::mutex& faultMutex() {
  static std::mutex* m = new std::mutex;  // never destroyed: the filter may run while the process ends
  return *m;
}

StoreFault& recordedFault() {
  static StoreFault* fault = new StoreFault;
  return *fault;
}

// Reads the text between `start` and `end` in `text`, if both are there.
bool textBetween(const std::string& text, const char* start, const char* end, std::string& found) {
  const std::size_t from = text.find(start);
  if (from == std::string::npos) return false;
  const std::size_t begin = from + std::strlen(start);
  const std::size_t to = text.find(end, begin);
  if (to == std::string::npos) return false;
  found = text.substr(begin, to - begin);
  return true;
}

bool startsWith(const std::string& text, const char* start) { return text.compare(0, std::strlen(start), start) == 0; }

// The filter of the C stream stderr while recording, and the stream it hands on to.
StoreDiagnosticsFilter* activeFilter = nullptr;
FILE* realStandardError = nullptr;

ssize_t writeToStandardError(const std::string& text) {
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(text.size());
}

// The stream's own lock serialises the calls of its threads.
ssize_t filterWrite(void*, const char* data, size_t size) {
  writeToStandardError(activeFilter->feed(std::string(data, size)));
  return static_cast<ssize_t>(size);
}

int filterClose(void*) {
  writeToStandardError(activeFilter->finish());
  const StoreFault fault = activeFilter->takeFault();
  if (fault.happened) {
    std::lock_guard<std::mutex> lock(faultMutex());
    if (!recordedFault().happened) recordedFault() = fault;
  }
  return 0;
}

}  // namespace

std::string StoreDiagnosticsFilter::feed(const std::string& text) {
  std::string handOn;
  pending += text;
  std::size_t start = 0, end;
  while ((end = pending.find('\n', start)) != std::string::npos) {
    takeLine(pending.substr(start, end + 1 - start), handOn);
    start = end + 1;
  }
  pending.erase(0, start);
  return handOn;
}

std::string StoreDiagnosticsFilter::finish() {
  std::string rest;
  if (!pending.empty()) takeLine(pending, rest);
  pending.clear();
  return rest;
}

StoreFault StoreDiagnosticsFilter::takeFault() {
  StoreFault taken = fault;
  fault = StoreFault();
  return taken;
}

// A diagnostic is a line "HDF5-DIAG: ..." followed by its entries ("  #000: ...", "    major: ...")
// and the continuation lines of descriptions that hold a line end (", filename = ..." after a time).
void StoreDiagnosticsFilter::takeLine(const std::string& line, std::string& handOn) {
  // A diagnostic may also begin after text that has no line end yet, such as a progress line that
  // redraws itself with '\r': that text is handed on, and the diagnostic read as a line of its own.
  const std::size_t diagnosticStart = line.find("HDF5-DIAG: ");
  if (diagnosticStart != std::string::npos && diagnosticStart > 0) {
    handOn += line.substr(0, diagnosticStart);
    takeLine(line.substr(diagnosticStart), handOn);
    return;
  }
  if (diagnosticStart == 0) {
    inDiagnostic = true;
    fault.happened = true;
    return;
  }
  if (!inDiagnostic || !(startsWith(line, " ") || startsWith(line, ","))) {
    inDiagnostic = false;
    handOn += line;
    return;
  }
  std::string found;
  if (startsWith(line, "  #") && textBetween(line, "(): ", "\n", found) && fault.what.empty()) fault.what = found;
  if (fault.file.empty() && textBetween(line, "filename = '", "'", found))
    fault.file = boost::filesystem::absolute(found).string();
  if (textBetween(line, "errno = ", ",", found) && found == std::to_string(ENOSPC)) fault.noSpace = true;
}

void startRecordingStoreErrors() {
  if (activeFilter != nullptr) return;
  static cookie_io_functions_t functions = {nullptr, filterWrite, nullptr, filterClose};
  activeFilter = new StoreDiagnosticsFilter;
  FILE* filtered = fopencookie(nullptr, "w", functions);
  if (filtered == nullptr) {
    delete activeFilter;
    activeFilter = nullptr;
    return;  // the diagnostics then reach standard error as they are
  }
  std::setvbuf(filtered, nullptr, _IONBF, 0);
  std::fflush(stderr);
  realStandardError = stderr;
  stderr = filtered;
}

void stopRecordingStoreErrors() {
  if (activeFilter == nullptr) return;
  FILE* filtered = stderr;
  stderr = realStandardError;
  std::fclose(filtered);
  delete activeFilter;
  activeFilter = nullptr;
}

StoreFault takeStoreFault() {
  // What the filter has seen so far counts too.
  if (activeFilter != nullptr) {
    flockfile(stderr);  // the stream's lock keeps its writers out of the filter meanwhile
    const StoreFault seen = activeFilter->takeFault();
    funlockfile(stderr);
    std::lock_guard<std::mutex> lock(faultMutex());
    if (seen.happened && !recordedFault().happened) recordedFault() = seen;
  }
  std::lock_guard<std::mutex> lock(faultMutex());
  StoreFault fault = recordedFault();
  recordedFault() = StoreFault();
  return fault;
}

std::string diskFullMessage(const std::string& stepFolder) { return diskFullText(stepFolder) + " " + kDiskFullAdvice; }

std::string storeFaultMessage(const StoreFault& fault, const std::string& stepFolder) {
  if (fault.noSpace || diskIsFull(stepFolder)) return diskFullMessage(stepFolder);
  if (!fault.file.empty()) return "Error writing file " + fault.file;
  return "The graph library's store failed (" + fault.what + ") while building the graph in " + stepFolder +
         ". Check that this folder can be written, then run TOVRIN again.";
}

void endRunOnStoreFault(const std::string& stepFolder) {
  const StoreFault fault = takeStoreFault();
  if (fault.happened) fatalError(storeFaultMessage(fault, stepFolder));
}

void endRunOnLibraryFailure(const std::string& stepFolder, const std::string& libraryMessage) {
  if (isOutOfMemoryText(libraryMessage.c_str())) endRunOutOfMemory();
  const StoreFault fault = takeStoreFault();
  if (fault.happened) fatalError(storeFaultMessage(fault, stepFolder));
  // The build writes more than 2 MB of partitions and store even for a few small strains, without
  // checking its writes: with less than kFullDiskMargin left (or no inode) they found no room.
  if (toldNoRoom(libraryMessage) || diskIsFull(stepFolder)) fatalError(diskFullMessage(stepFolder));
  // A temporary file of the library cut at the file-size limit (ulimit -f): its writes beyond failed.
  char cutFile[4096];
  const std::string absolute = boost::filesystem::absolute(stepFolder).string();
  if (fileAtSizeLimit(absolute.c_str(), fileSizeLimit(), cutFile, sizeof cutFile) > 0)
    fatalError(std::string("Error writing file ") + cutFile);
}
