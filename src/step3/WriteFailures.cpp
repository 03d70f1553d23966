// Failed writes of Step 3 told as a full disk or as the file that could not be written.
#include "step3/WriteFailures.hpp"
#include <sys/resource.h>
#include <sys/wait.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include "common/DiskSpace.hpp"
#include "common/ReportFolders.hpp"

namespace {

// Both sides are lowered character by character, so "NO SPACE LEFT ON DEVICE" is found as well.
bool containsWords(const std::string& text, const char* words) {
  const std::string wanted(words);
  const auto same = [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  };
  return std::search(text.begin(), text.end(), wanted.begin(), wanted.end(), same) != text.end();
}

bool containsAny(const std::string& text, std::initializer_list<const char*> words) {
  return std::any_of(words.begin(), words.end(), [&text](const char* w) { return containsWords(text, w); });
}

// "/.TOVRIN_new_report": the report being built, as it ends a path.
std::string reportBuildingMarker() { return newReportFolder(""); }

// The size limit of a file written by this process or its children (ulimit -f); -1 without one.
long long fileSizeLimit() {
  struct rlimit limit;
  // The soft limit is read because it is the one the system enforces on a growing file. A failed
  // query counts as no limit.
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return -1;
  return static_cast<long long>(limit.rlim_cur);
}

}  // namespace

WriteFault writeFaultInWords(const std::string& text) {
  // The specific causes are tested before the general ones: "write error: No space left on device"
  // must give NoRoom, not Failed.
  if (containsAny(text, {"No space left on device", "Disk quota exceeded", "ENOSPC", "EDQUOT"}))
    return WriteFault::NoRoom;
  if (containsAny(text, {"File too large", "EFBIG"})) return WriteFault::TooLarge;
  if (containsAny(text, {"Input/output error", "I/O error", "iostream error", "write error"}))
    return WriteFault::Failed;
  return WriteFault::None;
}

WriteFault writeFaultOfChild(const CommandEnd& end) {
  WriteFault fault = WriteFault::None;
  // std::max compares the enumerators by their order of declaration, None < Failed < NoRoom <
  // TooLarge, so reordering WriteFault would change which line prevails.
  for (const std::string& line : end.errorLines) fault = std::max(fault, writeFaultInWords(line));
  // A process killed by a bus error may have had no chance to print a reason, so the signal is
  // consulted when the words tell nothing.
  if (fault == WriteFault::None && WIFSIGNALED(end.waitStatus) && WTERMSIG(end.waitStatus) == SIGBUS)
    fault = WriteFault::Failed;
  return fault;
}

WriteVerdict judgeFailedWrite(WriteFault fault, long long freeBytes, long long fileSizeLimit,
                              long long bytesAboutToWrite) {
  // Explicit words outrank the measurements, because space may have been freed, for example by
  // removed temporary files, before the disk is measured.
  if (fault == WriteFault::NoRoom) return WriteVerdict::DiskFull;
  if (fault == WriteFault::TooLarge) return WriteVerdict::FileTooLarge;
  // With 100 bytes free and 500 to write the disk is blamed even if the child said nothing. An
  // unknown size of 0 can never meet this test or the next.
  if (freeBytes >= 0 && freeBytes < bytesAboutToWrite) return WriteVerdict::DiskFull;
  if (fileSizeLimit >= 0 && bytesAboutToWrite > fileSizeLimit) return WriteVerdict::FileTooLarge;
  // A general write fault is weak evidence, so it needs a nearly full disk beside it; unknown free
  // space (-1) does not count as full.
  if (fault == WriteFault::Failed && freeBytes >= 0 && freeBytes < kFullDiskMargin) return WriteVerdict::DiskFull;
  return WriteVerdict::NotTheDisk;
}

std::string finalReportPath(const std::string& path) {
  const std::string marker = reportBuildingMarker();
  // The trailing slash makes the whole folder name match.
  // "out/.TOVRIN_new_report/visualisations/index.html" becomes "out/visualisations/index.html",
  // the slash after the marker being kept.
  const std::string::size_type at = path.rfind(marker + "/");
  if (at == std::string::npos) return path;
  return path.substr(0, at) + path.substr(at + marker.size());
}

std::string diskFolderOf(const std::string& path) {
  const std::string marker = reportBuildingMarker();
  const std::string::size_type at = path.rfind(marker + "/");
  // A marker at the very start means that the output folder is the root, for which the cut would
  // leave an empty path.
  if (at != std::string::npos) return at == 0 ? "/" : path.substr(0, at);
  const std::string folder = boost::filesystem::path(path).parent_path().string();
  return folder.empty() ? "." : folder;
}

std::string step3DiskFullMessage(const std::string& folder) {
  return diskFullText(folder) +
         " Step 3 could not write its files there. Free some space on that disk, then run TOVRIN again with "
         "-skip2 (it reuses the results of Steps 1 and 2).";
}

void stopOnFailedWrite(const std::string& path, int error) {
  const std::string folder = diskFolderOf(path);
  const long long free = freeBytesOn(folder);
  // What is left on the disk tells, also when a stream has lost the error of its failed write (0).
  const bool littleRoom = free < 0 ? isNoRoomError(error) : free < kFullDiskMargin;
  // EFBIG is kept out because freeing space would not lift a file-size limit, even on a nearly
  // full disk.
  if (error != EFBIG && littleRoom) fatalError(step3DiskFullMessage(folder));
  // No room for a write where the disk has room: a device that is full (/dev/full) or a quota.
  if (isNoRoomError(error)) fatalError("Error writing file " + finalReportPath(path) + ": " + std::strerror(error));
  fatalError("Error writing file " + finalReportPath(path));
}

void stopIfWriteFoundNoRoom(const boost::filesystem::filesystem_error& error) {
  const int code = error.code().value();
  // Only codes of the system category are errno values; the same number in another category would
  // mean something else.
  if (error.code().category() != boost::system::system_category() || (!isNoRoomError(code) && code != EFBIG)) return;
  // A copy reports source and destination, and the write happened at the second; an error with a
  // single path has only the first.
  stopOnFailedWrite((error.path2().empty() ? error.path1() : error.path2()).string(), code);
}

void openStep3File(const std::string& path, std::ofstream& stream) {
  // Cleared so that an ENOSPC left by an earlier call cannot be taken for the reason of this
  // failure.
  errno = 0;
  stream.open(path);
  if (stream.is_open()) return;
  if (isNoRoomError(errno)) fatalError(step3DiskFullMessage(diskFolderOf(path)));
  fatalError("Error opening file " + finalReportPath(path));
}

void closeStep3File(const std::string& path, std::ofstream& stream, int writeError) {
  // A stream that failed earlier tries its buffered bytes again on closing: errno tells that write's fault.
  errno = 0;
  stream.close();
  // The stream keeps its failure state through close(), so a write that failed earlier is caught
  // here even when closing itself succeeds.
  if (stream.fail()) stopOnFailedWrite(path, writeError != 0 ? writeError : errno);
}

void stopIfChildFoundNoRoom(const std::string& folder, const std::string& writtenPath, long long bytesAboutToWrite) {
  switch (judgeFailedWrite(writeFaultOfChild(failingCommandEnd()), freeBytesOn(folder), fileSizeLimit(),
                           bytesAboutToWrite)) {
    // No break is needed: fatalError ends the run.
    case WriteVerdict::DiskFull:
      fatalError(step3DiskFullMessage(folder));
    case WriteVerdict::FileTooLarge:
      fatalError("Error writing file " + finalReportPath(writtenPath));
    case WriteVerdict::NotTheDisk:
      return;
  }
}

std::string noRoomMessageFromWords(const std::string& words, const std::string& writtenPath) {
  const std::string folder = diskFolderOf(writtenPath);
  // Passing no limit (-1) and an unknown size (0) disables both size comparisons, so the verdict
  // rests on the words and, for a general fault, on the free space.
  switch (judgeFailedWrite(writeFaultInWords(words), freeBytesOn(folder), -1, 0)) {
    case WriteVerdict::DiskFull:
      return step3DiskFullMessage(folder);
    case WriteVerdict::FileTooLarge:
      return "Error writing file " + finalReportPath(writtenPath);
    case WriteVerdict::NotTheDisk:
      break;
  }
  return "";
}
