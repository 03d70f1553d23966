// Removal of a half-built folder when the run fails or is interrupted.
#include "common/RemoveOnFailure.hpp"
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <boost/filesystem.hpp>
#include "common/ChildProcesses.hpp"

namespace {

const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
const std::size_t kNbStopSignals = sizeof kStopSignals / sizeof kStopSignals[0];

// The armed folder; its text is never freed while it may be read by a handler.
std::atomic<const char*> armedFolder{nullptr};
std::atomic<bool> interrupted{false};
// The removals that have begun and not ended, on any thread.
std::atomic<int> removalsUnderWay{0};
struct sigaction previousActions[kNbStopSignals];
bool handlersInstalled = false;

// Deep enough for any folder the project builds; it bounds the stack the removal takes.
const int kMaxDepth = 64;

bool emptyFolder(int folder, int depth);

// Removes one entry of the open folder `parent`: anything but a folder is unlinked, a folder
// emptied and removed.
void removeEntry(int parent, const char* name, unsigned char type, int depth) {
  if (type != DT_DIR && unlinkat(parent, name, 0) == 0) return;
  // A folder, or an entry whose kind the listing does not give.
  if (depth >= kMaxDepth) return;
  const int folder = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) return;
  emptyFolder(folder, depth + 1);
  close(folder);
  unlinkat(parent, name, AT_REMOVEDIR);
}

// Removes every entry of the open folder; listed again until it is empty, since entries removed
// while the folder is listed may hide others, and other threads may still add some.
bool emptyFolder(int folder, int depth) {
  alignas(struct dirent64) char buffer[2048];
  for (int pass = 0; pass < 8; ++pass) {
    if (lseek(folder, 0, SEEK_SET) < 0) return false;
    bool sawEntry = false;
    for (;;) {
      const ssize_t n = getdents64(folder, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) break;
      for (ssize_t offset = 0; offset < n;) {
        const struct dirent64* entry = reinterpret_cast<const struct dirent64*>(buffer + offset);
        offset += entry->d_reclen;
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        sawEntry = true;
        removeEntry(folder, name, entry->d_type, depth);
      }
    }
    if (!sawEntry) return true;
  }
  return false;
}

void removeAndDie(int sig) {
  interrupted.store(true);
  // No child may write into the folder once it is removed.
  stopChildrenNow();
  removeArmedFolderNow();
  // A failed end on another thread may have taken the folder first: the signal ends the process
  // only once that removal is over.
  while (removalsUnderWay.load() > 0) sched_yield();
  for (std::size_t i = 0; i < kNbStopSignals; ++i)
    if (kStopSignals[i] == sig) sigaction(sig, &previousActions[i], nullptr);
  raise(sig);  // delivered with the earlier handling once this handler returns
}

}  // namespace

InterruptsHeld::InterruptsHeld() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kStopSignals) sigaddset(&set, sig);
  pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

InterruptsHeld::~InterruptsHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

bool removeTreeNow(const char* path) {
  if (unlink(path) == 0 || errno == ENOENT) return true;
  const int folder = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) return errno == ENOENT;
  emptyFolder(folder, 0);
  close(folder);
  return rmdir(path) == 0 || errno == ENOENT;
}

bool interruptUnderWay() { return interrupted.load(); }

void removeArmedFolderNow() {
  // An interrupt handled on this thread meanwhile would wait for this very removal.
  const InterruptsHeld held;
  ++removalsUnderWay;
  const char* path = armedFolder.exchange(nullptr);
  // A worker that is still running may create a file between two passes.
  for (int attempt = 0; path != nullptr && attempt < 3 && !removeTreeNow(path); ++attempt) {
  }
  --removalsUnderWay;
}

void handleStopSignalsFromNowOn() {
  const InterruptsHeld held;
  if (handlersInstalled) return;
  handlersInstalled = true;
  for (std::size_t i = 0; i < kNbStopSignals; ++i) {
    struct sigaction current;
    sigaction(kStopSignals[i], nullptr, &current);
    if (current.sa_handler == SIG_IGN) continue;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = removeAndDie;
    sigemptyset(&action.sa_mask);
    for (int sig : kStopSignals) sigaddset(&action.sa_mask, sig);
    sigaction(kStopSignals[i], &action, &previousActions[i]);
  }
}

void removeFolderIfRunFails(const std::string& path) {
  handleStopSignalsFromNowOn();
  const InterruptsHeld held;
  // Made absolute now, because the graph build changes the current folder; kept for the life of the
  // process, since a handler may read it.
  armedFolder.store(strdup(boost::filesystem::absolute(path).c_str()));
}

void keepFolderFromNowOn() {
  const InterruptsHeld held;
  armedFolder.store(nullptr);
}
