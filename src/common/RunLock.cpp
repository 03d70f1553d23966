// The output folder's run lock.
#include "common/RunLock.hpp"
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <cerrno>

const char* const kRunLockName = ".TOVRIN_lock";

namespace {

std::string lockPathIn(const std::string& folder) {
  return (folder == "/" ? std::string() : folder) + "/" + kRunLockName;
}

}  // namespace

RunLockResult lockOutputFolder(const std::string& folder) {
  // Never closed: the lock lasts as long as the process. Not passed on to the programs the run
  // starts, so that the lock ends with TOVRIN.
  const int fd = ::open(lockPathIn(folder).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) return RunLockResult::unavailable;
  int result;
  do result = ::flock(fd, LOCK_EX | LOCK_NB);
  while (result != 0 && errno == EINTR);
  if (result == 0) return RunLockResult::taken;
  const bool busy = errno == EWOULDBLOCK;
  ::close(fd);
  return busy ? RunLockResult::busy : RunLockResult::unavailable;
}

std::string lockedFolderAbove(const std::string& path) {
  std::string folder = path;
  while (folder != "/" && !folder.empty()) {
    const std::string::size_type slash = folder.rfind('/');
    folder = slash == 0 || slash == std::string::npos ? "/" : folder.substr(0, slash);
    const int fd = ::open(lockPathIn(folder).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    // A shared lock is refused only while a run holds its exclusive one.
    int result;
    do result = ::flock(fd, LOCK_SH | LOCK_NB);
    while (result != 0 && errno == EINTR);
    const bool held = result != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    if (held) return folder;
  }
  return "";
}
