#pragma once
// The output folder of a Step 1 that fails is removed, so that the corrected re-run with the same
// -output is not refused and the room its partial files took is free again. The Step-1 check arms
// the removal right after it creates the folder; the end of Step 1 disarms it, so that a failure of
// Step 2 or 3 keeps the Step-1 results for -skip1.
#include <string>

// Arms the removal of `folder` (made by this run). The path is made absolute now, because the
// graph build changes the current folder.
void removeOutputFolderIfRunFails(const std::string& folder);

// Disarms it: from now on a failure keeps the output folder.
void keepOutputFolder();

// Removes the armed folder with everything in it, once; does nothing when disarmed. Uses only
// async-signal-safe system calls and no allocation, so a crash handler may call it too. Other
// threads may still be writing there: the removal is repeated a few times, at best effort.
void removeOutputFolderOfFailedRun();

// Removes `path` and, when it is a folder, all it holds, without following symbolic links; true
// when nothing is left at `path`. Async-signal-safe.
bool removeTree(const char* path);
