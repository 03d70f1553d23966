#pragma once
// The lock that a run holds on its output folder for its whole life: the file
// <output>/.TOVRIN_lock, locked with flock, so that two runs never work in one folder at once and a
// run never makes its output inside the folder of a run that has not ended. The lock ends with the
// process, however it ends.
#include <string>

// The name of the lock file in an output folder.
extern const char* const kRunLockName;

enum class RunLockResult {
  taken,       // this process holds the lock until it ends
  busy,        // another live process holds it
  unavailable  // the file cannot be made or the file system does not lock: the run goes on without
};

// Makes <folder>/.TOVRIN_lock when it is missing and locks it for the rest of the process.
RunLockResult lockOutputFolder(const std::string& folder);

// The nearest folder above `path` (an absolute path) whose lock a live process holds; "" when
// there is none.
std::string lockedFolderAbove(const std::string& path);
