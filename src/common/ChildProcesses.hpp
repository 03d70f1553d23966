#pragma once
// The children that the run starts through the shell (the R script, BLAST+, the page renderer run
// once per page). Each one leads a process group of its own, which holds everything it starts in
// turn (GEMMA under the R script, the commands of a shell), so that a stop signal or a failed end of
// the run can stop them all, and wait until they are gone, before it removes anything.
#include <signal.h>
#include <sys/types.h>
#include <cstddef>
#include <optional>
#include "common/RemoveOnFailure.hpp"

// One child of the calling thread, from just before its fork until it has been reaped. While the
// child is being started, the stop signals (SIGINT, SIGTERM, SIGHUP) are held back in this thread, so
// that no handler can run between the fork and the registration; the child itself starts with the
// signal mask that the thread had before, and with the default action for every stop signal that is
// not ignored. Once stopChildrenNow() has begun, a new child is never started: the constructor then
// waits for the end of the process.
class TrackedChild {
 public:
  TrackedChild();
  ~TrackedChild();
  TrackedChild(const TrackedChild&) = delete;
  TrackedChild& operator=(const TrackedChild&) = delete;

  // Called right after the fork, in the parent: puts `pid` at the head of its own process group
  // (the child does the same itself; whichever comes first wins), records it and lets the stop
  // signals through again. `pid` <= 0: no child was started.
  void started(pid_t pid);

  // Forgets the child once it has been reaped; the destructor does it too.
  void forget();

 private:
  std::size_t slot_;
  std::optional<InterruptsHeld> held_;  // from the constructor until started()
};

// Stops every recorded child with its whole process group: SIGTERM (and SIGCONT, for a group that
// was stopped) to each group, then waits until each group is gone, reaping the members that are our
// own children; groups still there after a few seconds get SIGKILL and a few more seconds. Children
// being started on other threads are waited for and stopped too, and no child is started after it.
// Async-signal-safe: the stop-signal handler and every failed end of the process call it. Returns
// once every group is gone, or after the last wait if some member could not be stopped.
void stopChildrenNow();
