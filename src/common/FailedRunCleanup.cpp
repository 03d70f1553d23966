// Removal of a failed run's output folder, written with raw system calls (openat, getdents64,
// unlinkat) so that it needs no allocation and is safe in a signal handler.
#include "common/FailedRunCleanup.hpp"
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <boost/filesystem.hpp>

namespace {

// The armed folder's absolute path; an empty text when disarmed.
char armedFolder[4096];
std::atomic<bool> armed(false);

constexpr int kMaxDepth = 64;

bool isDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Removes the entry `name` of the folder open as `parentFd`.
bool removeEntry(int parentFd, const char* name, int depth) {
  if (::unlinkat(parentFd, name, 0) == 0 || errno == ENOENT) return true;
  if ((errno != EISDIR && errno != EPERM) || depth > kMaxDepth) return false;
  const int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  // Entries removed while the folder is read may make the reading skip others: read it again
  // until a whole pass finds nothing left.
  for (int pass = 0; pass < 8; ++pass) {
    bool sawEntry = false;
    ::lseek(fd, 0, SEEK_SET);
    char buffer[4096];
    long n;
    while ((n = ::getdents64(fd, buffer, sizeof buffer)) > 0) {
      for (long offset = 0; offset < n;) {
        const struct dirent64* entry = reinterpret_cast<const struct dirent64*>(buffer + offset);
        offset += entry->d_reclen;
        if (isDotOrDotDot(entry->d_name)) continue;
        sawEntry = true;
        removeEntry(fd, entry->d_name, depth + 1);
      }
    }
    if (!sawEntry) break;
  }
  ::close(fd);
  return ::unlinkat(parentFd, name, AT_REMOVEDIR) == 0 || errno == ENOENT;
}

}  // namespace

bool removeTree(const char* path) { return removeEntry(AT_FDCWD, path, 0); }

void removeOutputFolderIfRunFails(const std::string& folder) {
  const std::string path = boost::filesystem::absolute(folder).string();
  if (path.size() >= sizeof armedFolder) return;  // too long to keep: a failure then keeps the folder
  std::memcpy(armedFolder, path.c_str(), path.size() + 1);
  armed = true;
}

void keepOutputFolder() { armed = false; }

void removeOutputFolderOfFailedRun() {
  if (!armed.exchange(false)) return;
  // A worker that is still running may create a file between two passes.
  for (int attempt = 0; attempt < 3 && !removeTree(armedFolder); ++attempt) {
  }
}
