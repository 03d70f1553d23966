#pragma once
// Errors of the graph library's store (HDF5), which the library does not report itself: the store
// only prints pages of diagnostics when a write fails (a full disk, a file-size limit) and the
// library goes on with what it has. Here they are recorded and turned into one fatal message.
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

// What to do about a full disk: the sentence that follows diskFullText in the messages.
extern const char kDiskFullAdvice[];

// "The disk holding <stepFolder> is full (<size> free). <what to do>"
std::string diskFullMessage(const std::string& stepFolder);

// The message for a store fault met while the graph was built in `stepFolder`: the full disk, else
// the file the store could not write ("Error writing file <path>"), else the store's own words.
std::string storeFaultMessage(const StoreFault& fault, const std::string& stepFolder);

// Ends the run through fatalError (storeFaultMessage) when the store recorded an error since the
// last check: the library went on without the data it failed to write. Returns otherwise.
void endRunOnStoreFault(const std::string& stepFolder);

// Whether a library's error text tells that a write found no room ("No space left on device",
// "Disk quota exceeded").
bool toldNoRoom(const std::string& libraryMessage);

// For a library exception (its text `libraryMessage`, when known) met while the graph was built in
// `stepFolder`: ends the run through fatalError when the text tells that memory ran out
// (outOfMemoryMessage), the store recorded an error, the text tells that a write found no room or
// the disk holding `stepFolder` is full (diskFullMessage), or a file below it reached the file-size
// limit ("Error writing file <path>"), the likely causes; returns otherwise, for the caller to let
// the exception go on.
void endRunOnLibraryFailure(const std::string& stepFolder, const std::string& libraryMessage = "");
