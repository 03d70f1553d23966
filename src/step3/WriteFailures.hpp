#pragma once
// Step 3's failed writes in the run's words: a full disk, with the re-run that fits (Steps 1 and 2
// are complete once Step 3 runs, so -skip2), or the file that could not be written, named where the
// user will look for it (never inside the unfinished report).
#include <fstream>
#include <string>
#include <boost/filesystem.hpp>
#include "common/Utils.hpp"

// What a failure says about a write: nothing, that a write failed (an I/O error, a stream error, a
// bus error on a file mapped in memory), that there was no room, or that the file reached the
// size limit of the process (ulimit -f).
enum class WriteFault { None, Failed, NoRoom, TooLarge };

// The fault that a program's own words tell: "No space left on device", "Disk quota exceeded"
// (or ENOSPC, EDQUOT) are NoRoom; "File too large" (EFBIG) is TooLarge; "Input/output error",
// "I/O error", "iostream error", "write error" are Failed. The case of the words does not matter.
WriteFault writeFaultInWords(const std::string& text);

// The fault of a failed child: the strongest one in its last lines on standard error, or Failed
// for a child that a bus error ended.
WriteFault writeFaultOfChild(const CommandEnd& end);

// What stopped a failed write.
enum class WriteVerdict { NotTheDisk, DiskFull, FileTooLarge };

// The cause of a failure with `fault`, `freeBytes` being left on the disk written to and
// `fileSizeLimit` the size limit of a file (both -1 when not known or without a limit), and
// `bytesAboutToWrite` what had to be written (0 when not known). The disk was full when the words
// say so, when the free space is below what was about to be written, or when a write failed and
// less than kFullDiskMargin (DiskSpace.hpp) is left: programs write in pieces smaller than that, so
// a write that failed for want of room leaves less. The file reached the limit when the words say
// so or when what was about to be written is beyond the limit.
WriteVerdict judgeFailedWrite(WriteFault fault, long long freeBytes, long long fileSizeLimit,
                              long long bytesAboutToWrite);

// Where a file of the report being built (below <output>/.TOVRIN_new_report/) will be once the
// report is in place: the path without that folder. Any other path is given as it is.
std::string finalReportPath(const std::string& path);

// The folder named as the one whose disk holds `path`: the output folder for a file of the report
// being built, otherwise the folder of the file.
std::string diskFolderOf(const std::string& path);

// diskFullText(folder), then what to do: "Step 3 could not write its files there. Free some space
// on that disk, then run TOVRIN again with -skip2 (it reuses the results of Steps 1 and 2)."
std::string step3DiskFullMessage(const std::string& folder);

// Ends the run for a write of `path` that failed with the system error `error` (0: not known):
// when less than kFullDiskMargin is left on the disk of diskFolderOf(path) (and the error is not
// EFBIG), with step3DiskFullMessage of that folder; otherwise with "Error writing file <path>",
// the path at its final place, followed by ": " and the system's text for ENOSPC and EDQUOT (no
// room although the disk has some: a full device, a quota).
[[noreturn]] void stopOnFailedWrite(const std::string& path, int error);

// For a file-system error of a copy or a folder made in Step 3: a write that found no room or the
// file-size limit ends the run as stopOnFailedWrite does for the path written (the copy's
// destination); any other error returns, for the caller to report it.
void stopIfWriteFoundNoRoom(const boost::filesystem::filesystem_error& error);

// Opens a file that Step 3 writes. A failure ends the run: step3DiskFullMessage for ENOSPC or
// EDQUOT (no room for one more file), else "Error opening file <path>" with the path at its final
// place.
void openStep3File(const std::string& path, std::ofstream& stream);

// Closes a file written by Step 3 and checks that every byte reached it; a failure ends the run
// through stopOnFailedWrite with `writeError`, the system error of a write that failed before
// (errno right after it: a large write that fails leaves nothing for the close to try again), or
// else the error of the close.
void closeStep3File(const std::string& path, std::ofstream& stream, int writeError = 0);

// Called while a child of Step 3 that wrote `writtenPath` in `folder` fails (executeCommand's
// beforeFailing), `bytesAboutToWrite` being what it had to write there (0 when not known): ends the
// run with step3DiskFullMessage(folder) when the disk was full, or with "Error writing file
// <writtenPath>" when the file reached the size limit of the process (judgeFailedWrite on the
// child's words and end); otherwise returns.
void stopIfChildFoundNoRoom(const std::string& folder, const std::string& writtenPath, long long bytesAboutToWrite);

// The message for a failed write of `writtenPath` whose cause a program told in `words` (the page
// renderer's reason), judged by judgeFailedWrite with the free space of diskFolderOf(writtenPath):
// step3DiskFullMessage or "Error writing file <path>" at its final place; empty when neither the
// disk nor the file-size limit is to blame.
std::string noRoomMessageFromWords(const std::string& words, const std::string& writtenPath);
