#pragma once
// Faults of the graph library that it does not report itself, turned into one fatal message each.
// Its store (HDF5) only prints pages of diagnostics when a write fails (a full disk, a file-size
// limit) and the library goes on with what it has; on a full disk its k-mer counting may also
// crash a worker thread on partition files that were cut short.
#include <csignal>
#include <cstddef>
#include <string>

// The first store error seen since the last call of takeStoreFault.
struct StoreFault {
  bool happened = false;
  bool noSpace = false;  // the failed write found no room on its disk
  std::string file;      // the file it failed to write, absolute; empty when the error names none
  std::string what;      // the store library's description of the error
};

// Reads what is printed on the C stream stderr, which only the store library (HDF5) uses: its
// diagnostics are dropped and the first error is recorded; other lines are handed on unchanged.
class StoreDiagnosticsFilter {
 public:
  // Takes the next piece of text; returns what is to be handed on (whole lines only).
  std::string feed(const std::string& text);
  // The text held back for want of a line end, when it is not part of a diagnostic.
  std::string finish();
  // The first error of the text fed so far, and forgets it.
  StoreFault takeFault();

 private:
  void takeLine(const std::string& line, std::string& handOn);
  std::string pending;
  bool inDiagnostic = false;
  StoreFault fault;
};

// From now on until stopRecordingStoreErrors, the C stream stderr goes through a
// StoreDiagnosticsFilter on the way to standard error, for every thread: the store library prints
// its errors there from whichever thread met them. (The C++ streams are not affected.)
void startRecordingStoreErrors();
void stopRecordingStoreErrors();

// The first store error recorded since the last call, and forgets it.
StoreFault takeStoreFault();

// "The disk holding <stepFolder> is full (<size> free). <what to do>"
std::string diskFullMessage(const std::string& stepFolder);

// The message for a store fault met while the graph was built in `stepFolder`: the full disk, else
// the file the store could not write ("Error writing file <path>"), else the store's own words.
std::string storeFaultMessage(const StoreFault& fault, const std::string& stepFolder);

// Ends the run through fatalError (storeFaultMessage) when the store recorded an error since the
// last check: the library went on without the data it failed to write. Returns otherwise.
void endRunOnStoreFault(const std::string& stepFolder);

// For a library exception met while the graph was built in `stepFolder`: ends the run through
// fatalError when the store recorded an error or the disk holding `stepFolder` is full, the
// likely causes; returns otherwise, for the caller to let the exception go on.
void endRunOnLibraryFailure(const std::string& stepFolder);

// The texts a crash handler writes, prepared beforehand so that writing them needs no allocation.
class CrashReport {
 public:
  explicit CrashReport(const std::string& stepFolder);

  // Writes into `out` (at most `capacity` bytes, no terminating zero) the fatal block for a crash
  // by `signal` with `freeBytes` free on the disk of the step folder (-1: unknown): the disk message
  // when that disk is full, else the library-crash message. Returns the length. Async-signal-safe.
  std::size_t write(int signal, long long freeBytes, char* out, std::size_t capacity) const;

 private:
  std::string diskHead, diskTail, crashHead, crashTail;
};

// While it lives, a crash (SIGSEGV, SIGBUS, SIGFPE, SIGILL) on any thread ends the run with status 1
// and the CrashReport block, after removing the failed run's output folder. The handlers in place
// before are restored when it ends.
class GraphLibraryCrashGuard {
 public:
  explicit GraphLibraryCrashGuard(const std::string& stepFolder);
  ~GraphLibraryCrashGuard();
  GraphLibraryCrashGuard(const GraphLibraryCrashGuard&) = delete;
  GraphLibraryCrashGuard& operator=(const GraphLibraryCrashGuard&) = delete;

 private:
  struct sigaction previous[4];
};

// The size text of readableSize ("512 bytes", "340 KB", "12.5 MB") written into `out` without
// allocation (at most `capacity` bytes, no terminating zero); returns its length. Async-signal-safe.
std::size_t formatReadableSize(long long bytes, char* out, std::size_t capacity);
