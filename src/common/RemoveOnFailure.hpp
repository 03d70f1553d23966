#pragma once
// A folder that the run removes when it fails or is interrupted: the output folder of a Step 1
// that has not finished (so that the corrected re-run with the same -output is not refused and the
// room is free again), or a report built beside the one it replaces only once it is complete (so
// that a failed run leaves no half-built copy).
#include <signal.h>
#include <string>

// Installs, once for the rest of the process, the handler of SIGINT, SIGTERM and SIGHUP (each one
// that the process does not ignore: a signal ignored, as under nohup, stays ignored). It stops the
// run's children and waits for them (stopChildrenNow, ChildProcesses.hpp), then removes the armed
// folder, then ends the process by the signal with the handling it had before. Later calls do
// nothing.
void handleStopSignalsFromNowOn();

// Arms the removal of `path` with everything below it, for a run that ends before
// keepFolderFromNowOn(): through fatalError or any other failed end (endProcessNow with a non-zero
// status), or by SIGINT, SIGTERM or SIGHUP (handleStopSignalsFromNowOn, which this calls). One
// folder at a time; arming again replaces it. The path is made absolute now.
void removeFolderIfRunFails(const std::string& path);

// Disarms the removal: the folder stays whatever happens next.
void keepFolderFromNowOn();

// Removes the armed folder now, if one is armed, and disarms it. Async-signal-safe; every failed
// end of the process calls it.
void removeArmedFolderNow();

// Whether an interrupt (SIGINT, SIGTERM, SIGHUP) is being handled: the process is about to end by
// that signal.
bool interruptUnderWay();

// Removes `path` with everything below it, without following symbolic links, using only
// async-signal-safe calls (so it also works inside a signal handler). Gives true when nothing is
// left at `path`.
bool removeTreeNow(const char* path);

// Holds SIGINT, SIGTERM and SIGHUP back in the calling thread while it lives; one that arrives
// meanwhile takes effect when it ends.
class InterruptsHeld {
 public:
  InterruptsHeld();
  ~InterruptsHeld();
  InterruptsHeld(const InterruptsHeld&) = delete;
  InterruptsHeld& operator=(const InterruptsHeld&) = delete;

 private:
  sigset_t previous_;
};
