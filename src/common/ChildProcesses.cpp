// The record of the run's children and their stop.
#include "common/ChildProcesses.hpp"
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>

namespace {

// One slot per child that may run at once: 0 when free, kStarting while its fork is under way, then
// the child's pid, which is also its process group. Atomics, so that a handler can read them.
constexpr std::size_t kSlots = 1024;
constexpr pid_t kStarting = -1;
std::atomic<pid_t> slots[kSlots];
// Set once the children are being stopped: no child is started after that.
std::atomic<bool> stopping{false};

// The signal mask that a child started on this thread gets (the thread's mask before the start).
thread_local const sigset_t* maskForChild = nullptr;

// Runs in every child forked by this process, before it goes on. In a child that a TrackedChild
// starts, a stop signal must end it as it would after its exec, never run this process's handlers
// (which would stop this process's children and remove its folders) in the copy.
void inForkedChild() {
  if (maskForChild == nullptr) return;
  for (int sig : kStopSignals) {
    struct sigaction current;
    if (sigaction(sig, nullptr, &current) != 0 || current.sa_handler == SIG_IGN || current.sa_handler == SIG_DFL)
      continue;
    struct sigaction defaultAction = {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    sigaction(sig, &defaultAction, nullptr);
  }
  pthread_sigmask(SIG_SETMASK, maskForChild, nullptr);
}

void setUpOnce() {
  static const bool done = [] {
    pthread_atfork(nullptr, nullptr, inForkedChild);
    return true;
  }();
  (void)done;
}

void sleepMs(long ms) {
  timespec pause{0, ms * 1000 * 1000};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

void signalGroup(pid_t group, int sig) {
  // A child that has not yet made its group is signalled alone.
  if (killpg(group, sig) != 0 && errno == ESRCH) kill(group, sig);
}

// Whether something of the group led by `group` is still running; reaps its members that are our
// children (the leader, and orphans handed to us).
bool groupAlive(pid_t group) {
  int status;
  while (waitpid(-group, &status, WNOHANG) > 0) {
  }
  while (waitpid(group, &status, WNOHANG) > 0) {
  }
  if (killpg(group, 0) == 0 || errno == EPERM) return true;
  return kill(group, 0) == 0 || errno == EPERM;
}

// Waits up to `ms` milliseconds for every recorded group to be gone; true when they are.
bool waitForGroups(long ms) {
  for (long waited = 0;; waited += 10) {
    bool alive = false;
    for (std::atomic<pid_t>& slot : slots) {
      const pid_t group = slot.load();
      if (group > 0 && groupAlive(group)) alive = true;
    }
    if (!alive) return true;
    if (waited >= ms) return false;
    sleepMs(10);
  }
}

void signalGroups(int sig) {
  for (std::atomic<pid_t>& slot : slots) {
    const pid_t group = slot.load();
    if (group > 0) signalGroup(group, sig);
  }
}

}  // namespace

TrackedChild::TrackedChild() {
  setUpOnce();
  held_.emplace();
  for (std::size_t i = 0;; i = (i + 1) % kSlots) {
    pid_t expected = 0;
    if (slots[i].compare_exchange_strong(expected, kStarting)) {
      slot_ = i;
      break;
    }
    if (i == kSlots - 1) sleepMs(1);  // every slot taken: wait for a child to end
  }
  if (stopping.load()) {
    // The run is ending: the stop has passed this slot, or waits for it to be given back.
    slots[slot_].store(0);
    for (;;) pause();
  }
  maskForChild = &held_->maskBefore();
}

void TrackedChild::started(pid_t pid) {
  if (!held_) return;
  if (pid > 0) setpgid(pid, pid);  // EACCES once the child has run its program: it made the group itself
  slots[slot_].store(pid > 0 ? pid : 0);
  maskForChild = nullptr;
  held_.reset();
}

void TrackedChild::forget() {
  started(0);
  slots[slot_].store(0);
}

TrackedChild::~TrackedChild() { forget(); }

void stopChildrenNow() {
  stopping.store(true);
  // From now on, what a stopped child leaves behind (GEMMA when the R script ends first) becomes our
  // child, so that its end is seen and reaped here even where the system's first process does not
  // reap orphans. Only from now on: in a run that goes on, orphans are left to the system, and none
  // waits here as a zombie.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  // Children being started are recorded within moments; a start that never ends is not waited for.
  for (long waited = 0; waited < 5000; waited += 1) {
    bool starting = false;
    for (std::atomic<pid_t>& slot : slots)
      if (slot.load() == kStarting) starting = true;
    if (!starting) break;
    sleepMs(1);
  }
  signalGroups(SIGTERM);
  signalGroups(SIGCONT);  // a stopped process would not see the SIGTERM
  if (waitForGroups(3000)) return;
  signalGroups(SIGKILL);
  waitForGroups(5000);
}
