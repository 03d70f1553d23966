#pragma once
// The output folder and its step1 folder removed or replaced while Step 1 runs in them. The graph
// library then fails on the first of its files that it cannot open again, in its own words, and
// Step 1 on the first file it cannot make; such a failure is told as the folder's removal instead.
#include <string>

// "The output folder <folder> was removed or replaced while Step 1 was running. " (for step1:
// "The folder <folder> of the output folder was removed ...") and the fix: leave it in place while
// TOVRIN runs, then run again.
std::string removedFolderMessage(const std::string& folder, bool isOutputFolder);

// Records the identity (device and inode) of the output folder and of its step1 folder, both just
// made by this run (each is held open from now on, so that a folder made again at its path cannot
// take its inode number), and makes step1FoldersGoneMessage the cause that fatalError and the report of
// an exception consult (setFatalErrorCause) until stopWatchingStep1Folders: any failure of Step 1
// met while a folder is gone is told as that folder's removal.
void watchStep1Folders(const std::string& outputFolder, const std::string& stepFolder);
// Ends that, once Step 1 is complete.
void stopWatchingStep1Folders();

// The message for the first of the recorded folders (the output folder first) that is no longer
// the one recorded, or the empty text when both are in place or none was recorded.
std::string step1FoldersGoneMessage();
