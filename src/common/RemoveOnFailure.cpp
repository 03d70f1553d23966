// Removal of the half-built folders that the run made when it fails or is interrupted.
#include "common/RemoveOnFailure.hpp"
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>
#include <boost/filesystem.hpp>
#include "common/ChildProcesses.hpp"
#include "common/RunLock.hpp"

namespace {

const std::size_t kNbStopSignals = sizeof kStopSignals / sizeof kStopSignals[0];

// A folder that this run made, as it was when the run made it.
struct OwnedFolder {
  const char* path;  // absolute
  dev_t device;
  ino_t inode;
};

// What a failed end removes: `tree` with everything below it (when its path is not null), then the
// `nbAbove` folders of `above`, deepest first, each only when it is empty.
struct ArmedFolders {
  OwnedFolder tree;
  const OwnedFolder* above;
  std::size_t nbAbove;
};

// The armed folders; never freed once armed, since a handler may be reading them.
std::atomic<const ArmedFolders*> armedFolders{nullptr};
std::atomic<bool> interrupted{false};
// The removals that have begun and not ended, on any thread.
std::atomic<int> removalsUnderWay{0};
struct sigaction previousActions[kNbStopSignals];
bool handlersInstalled = false;

// Deep enough for any folder the project builds; it bounds the stack the removal takes.
const int kMaxDepth = 64;

int emptyFolder(int folder, int depth);

// Whether the open folder is the output folder of a run (its own or a finished one): a folder
// that only that run may remove.
bool holdsRunLock(int folder) {
  struct stat lock;
  return fstatat(folder, kRunLockName, &lock, AT_SYMLINK_NOFOLLOW) == 0;
}

// Removes one entry of the open folder `parent`: anything but a folder is unlinked, a folder
// emptied and removed. Gives the number of entries left below it on purpose (the output folders
// of other runs): 0 when it was removed, or could not be.
int removeEntry(int parent, const char* name, unsigned char type, int depth) {
  if (type != DT_DIR && unlinkat(parent, name, 0) == 0) return 0;
  // A folder, or an entry whose kind the listing does not give.
  if (depth >= kMaxDepth) return 0;
  const int folder = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) return 0;
  if (holdsRunLock(folder)) {
    close(folder);
    return 1;
  }
  const int kept = emptyFolder(folder, depth + 1);
  close(folder);
  if (kept > 0) return kept;
  unlinkat(parent, name, AT_REMOVEDIR);
  return 0;
}

// Removes every entry of the open folder but the output folders of other runs; listed again
// until nothing else is left, since entries removed while the folder is listed may hide others,
// and other threads may still add some. Gives the number of entries kept on purpose, or -1 when
// other entries are still there.
int emptyFolder(int folder, int depth) {
  alignas(struct dirent64) char buffer[2048];
  for (int pass = 0; pass < 8; ++pass) {
    if (lseek(folder, 0, SEEK_SET) < 0) return -1;
    bool sawEntry = false;
    int kept = 0;
    for (;;) {
      const ssize_t n = getdents64(folder, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return -1;
      if (n == 0) break;
      for (ssize_t offset = 0; offset < n;) {
        const struct dirent64* entry = reinterpret_cast<const struct dirent64*>(buffer + offset);
        offset += entry->d_reclen;
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        const int left = removeEntry(folder, name, entry->d_type, depth);
        if (left > 0)
          kept += left;
        else
          sawEntry = true;
      }
    }
    if (!sawEntry) return kept;
  }
  return -1;
}

// Opens the folder that holds the absolute `path` and points `name` at its last name; -1 when
// that folder cannot be opened. Async-signal-safe.
int openParentOf(const char* path, const char** name) {
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr || slash[1] == '\0') return -1;
  *name = slash + 1;
  char parent[PATH_MAX];
  const std::size_t length = slash == path ? 1 : static_cast<std::size_t>(slash - path);
  if (length >= sizeof parent) return -1;
  std::memcpy(parent, path, length);
  parent[length] = '\0';
  return open(parent, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

bool isOwned(const struct stat& now, const OwnedFolder& folder) {
  return S_ISDIR(now.st_mode) && now.st_dev == folder.device && now.st_ino == folder.inode;
}

// Removes the folder with everything below it while it is still the folder the run made. Gives
// false when it should be tried again (entries came meanwhile).
bool removeOwnedTree(const OwnedFolder& owned) {
  const char* name = nullptr;
  const int parent = openParentOf(owned.path, &name);
  if (parent < 0) return true;
  bool done = true;
  const int folder = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat now;
  if (folder >= 0 && fstat(folder, &now) == 0 && isOwned(now, owned)) {
    const int kept = emptyFolder(folder, 0);
    if (kept < 0)
      done = false;
    else if (kept == 0 && fstatat(parent, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && isOwned(now, owned))
      done = unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT;
  }
  if (folder >= 0) close(folder);
  close(parent);
  return done;
}

// Removes the folder when it is empty and still the folder the run made.
void removeOwnedEmptyFolder(const OwnedFolder& owned) {
  const char* name = nullptr;
  const int parent = openParentOf(owned.path, &name);
  if (parent < 0) return;
  struct stat now;
  if (fstatat(parent, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && isOwned(now, owned))
    unlinkat(parent, name, AT_REMOVEDIR);
  close(parent);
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

// Arms `folders` (null: nothing), replacing what was armed. Called with the interrupts held.
void arm(const ArmedFolders* folders) {
  armedFolders.store(folders);
  if (folders != nullptr) handleStopSignalsFromNowOn();
}

// The folders to arm: `tree` (path null: none) and a copy of `above`, deepest first.
const ArmedFolders* armedSet(const OwnedFolder& tree, const std::vector<OwnedFolder>& madeAbove) {
  OwnedFolder* above = new OwnedFolder[madeAbove.size() + 1];
  for (std::size_t i = 0; i < madeAbove.size(); ++i) above[i] = madeAbove[madeAbove.size() - 1 - i];
  return new ArmedFolders{tree, above, madeAbove.size()};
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
  const ArmedFolders* folders = armedFolders.exchange(nullptr);
  if (folders != nullptr) {
    // A worker that is still running may create a file between two passes.
    for (int attempt = 0; folders->tree.path != nullptr && attempt < 3 && !removeOwnedTree(folders->tree); ++attempt) {
    }
    for (std::size_t i = 0; i < folders->nbAbove; ++i) removeOwnedEmptyFolder(folders->above[i]);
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

int makeFolderRemovedIfRunFails(const std::string& folder) {
  std::vector<OwnedFolder> madeAbove;  // outermost first
  for (std::string::size_type start = 1;;) {
    const std::string::size_type slash = folder.find('/', start);
    const bool last = slash == std::string::npos;
    const std::string path = folder.substr(0, slash);
    struct stat entry;
    if (!last && lstat(path.c_str(), &entry) == 0) {
      start = slash + 1;
      continue;
    }
    int error = 0;
    {
      // Made and armed at once, so that an interrupt never finds a folder made and not armed.
      const InterruptsHeld held;
      if (mkdir(path.c_str(), 0777) != 0) {
        error = errno;
      } else if (lstat(path.c_str(), &entry) == 0) {
        const OwnedFolder made = {strdup(path.c_str()), entry.st_dev, entry.st_ino};
        if (last) {
          arm(armedSet(made, madeAbove));
        } else {
          madeAbove.push_back(made);
          arm(armedSet(OwnedFolder{nullptr, 0, 0}, madeAbove));
        }
      }
    }
    // A folder above it that another process made meanwhile is not this run's.
    if (error != 0 && (last || error != EEXIST)) return error;
    if (last) return 0;
    start = slash + 1;
  }
}

void removeFolderIfRunFails(const std::string& path) {
  const InterruptsHeld held;
  // Made absolute now, because the graph build changes the current folder; kept for the life of the
  // process, since a handler may read it.
  const std::string absolute = boost::filesystem::absolute(path).string();
  struct stat entry;
  if (lstat(absolute.c_str(), &entry) != 0 || !S_ISDIR(entry.st_mode)) {
    arm(nullptr);
    return;
  }
  arm(armedSet(OwnedFolder{strdup(absolute.c_str()), entry.st_dev, entry.st_ino}, {}));
}

void keepFolderFromNowOn() {
  const InterruptsHeld held;
  arm(nullptr);
}
