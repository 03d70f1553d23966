#pragma once
// The folders that the run removes when it fails or is interrupted: the output folder of a Step 1
// that has not finished, with the folders above it that the run made for it (so that the corrected
// re-run with the same -output is not refused and the room is free again), or a report built
// beside the one it replaces only once it is complete (so that a failed run leaves no half-built
// copy). A run removes only folders that it made itself, and only while they are still those
// folders (same device and inode, no link followed); inside them it leaves any folder that holds
// the lock file of another run's output folder.
#include <signal.h>
#include <string>

// Installs, once for the rest of the process, the handler of SIGINT, SIGTERM and SIGHUP (each one
// that the process does not ignore: a signal ignored, as under nohup, stays ignored). It stops the
// run's children and waits for them (stopChildrenNow, ChildProcesses.hpp), then removes the armed
// folders, then ends the process by the signal with the handling it had before. Later calls do
// nothing.
void handleStopSignalsFromNowOn();

// Makes `folder` (an absolute path whose existing part holds no link, "." or "..") and each missing
// folder above it, one mkdir at a time, and arms the removal of every folder it made: `folder`
// with everything below it, the folders above it only when they are empty, deepest first. Gives 0
// when `folder` was made, else the error of the mkdir that failed (EEXIST when `folder` itself
// exists: nothing of it is armed then). The folders made above it stay armed in either case.
int makeFolderRemovedIfRunFails(const std::string& folder);

// Arms the removal of the existing folder `path` with everything below it, for a run that ends
// before keepFolderFromNowOn(): through fatalError or any other failed end (endProcessNow with a
// non-zero status), or by SIGINT, SIGTERM or SIGHUP (handleStopSignalsFromNowOn, which this calls).
// Replaces what was armed. The path is made absolute now and the folder's device and inode are
// recorded; nothing is armed when it does not exist.
void removeFolderIfRunFails(const std::string& path);

// Disarms the removal: the folders stay whatever happens next.
void keepFolderFromNowOn();

// Removes the armed folders now, if some are armed, and disarms them. Async-signal-safe; every
// failed end of the process calls it.
void removeArmedFolderNow();

// Whether an interrupt (SIGINT, SIGTERM, SIGHUP) is being handled: the process is about to end by
// that signal.
bool interruptUnderWay();

// Removes `path` with everything below it, without following symbolic links, using only
// async-signal-safe calls (so it also works inside a signal handler). A folder below it that holds
// the lock file of an output folder stays. Gives true when nothing is left at `path`.
bool removeTreeNow(const char* path);

// The signals that stop a run: an interrupt, a termination, a hangup.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Holds SIGINT, SIGTERM and SIGHUP back in the calling thread while it lives; one that arrives
// meanwhile takes effect when it ends.
class InterruptsHeld {
 public:
  InterruptsHeld();
  ~InterruptsHeld();
  InterruptsHeld(const InterruptsHeld&) = delete;
  InterruptsHeld& operator=(const InterruptsHeld&) = delete;

  // The thread's signal mask before the signals were held.
  const sigset_t& maskBefore() const { return previous_; }

 private:
  sigset_t previous_;
};
