// Crashes are caught with signal handlers that only use async-signal-safe calls (statfs, the folder
// search and removal, write, _exit) and texts prepared before the graph build.
#include "step1/GraphCrashGuard.hpp"
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <boost/filesystem.hpp>
#include <gatb/system/api/Exception.hpp>
#include "common/DiskSpace.hpp"
#include "common/RemoveOnFailure.hpp"
#include "step1/StoreErrors.hpp"

namespace {

const char* crashName(int signal) {
  switch (signal) {
    case SIGSEGV: return "segmentation fault";
    case SIGBUS: return "bus error";
    case SIGFPE: return "arithmetic error";
    case SIGILL: return "illegal instruction";
    default: return "signal";
  }
}

// Appends `text` (length `n`) to out[0, capacity) at `length`, cutting it at the capacity.
void append(char* out, std::size_t capacity, std::size_t& length, const char* text, std::size_t n) {
  for (std::size_t i = 0; i < n && length < capacity; ++i) out[length++] = text[i];
}

// Depth-first search below the open folder `folder` (its path in path[0, length)) for a regular
// file of at least `limit` bytes; its path is left in `path` (zero-terminated). Uses only
// async-signal-safe calls, and descriptors closed on every path out.
bool searchFileAtLimit(int folder, unsigned long long limit, char* path, std::size_t length, std::size_t capacity,
                       int depth) {
  alignas(struct dirent64) char entries[4096];
  for (;;) {
    const long n = ::syscall(SYS_getdents64, folder, entries, sizeof entries);
    if (n <= 0) return false;
    for (long at = 0; at < n;) {
      const struct dirent64* entry = reinterpret_cast<const struct dirent64*>(entries + at);
      at += entry->d_reclen;
      const char* name = entry->d_name;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      struct stat info;
      if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
      std::size_t childLength = length;
      append(path, capacity - 1, childLength, "/", 1);
      append(path, capacity - 1, childLength, name, std::strlen(name));
      path[childLength] = '\0';
      if (S_ISREG(info.st_mode) && static_cast<unsigned long long>(info.st_size) >= limit) return true;
      if (!S_ISDIR(info.st_mode) || depth >= 8) continue;
      const int child = ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) continue;
      const bool found = searchFileAtLimit(child, limit, path, childLength, capacity, depth + 1);
      ::close(child);
      if (found) return true;
    }
  }
}

const int kCrashSignals[4] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
const CrashReport* activeReport = nullptr;
char activeStepFolder[4096];
std::atomic<long> crashingThread(0);
unsigned long long activeFileSizeLimit = 0;  // 0: none

void onCrash(int signal) {
  const long self = ::syscall(SYS_gettid);
  long none = 0;
  if (!crashingThread.compare_exchange_strong(none, self)) {
    if (none == self) ::_exit(1);  // the report itself crashed
    for (;;) ::pause();            // another thread reports and ends the process
  }
  const long long freeBytes = freeBytesOfFolder(activeStepFolder);
  const long long freeInodes = freeInodesOfFolder(activeStepFolder);
  const long long memoryInUse = addressSpaceInUse();
  char cutFile[4096];
  const bool cut = fileAtSizeLimit(activeStepFolder, activeFileSizeLimit, cutFile, sizeof cutFile) > 0;
  char text[8192];
  const std::size_t length = activeReport->write(signal, freeBytes, text, sizeof text, cut ? cutFile : nullptr,
                                                 freeInodes, memoryInUse);
  for (std::size_t done = 0; done < length;) {
    const ssize_t n = ::write(STDERR_FILENO, text + done, length - done);
    if (n <= 0 && errno != EINTR) break;
    if (n > 0) done += static_cast<std::size_t>(n);
  }
  removeArmedFolderNow();
  ::_exit(1);
}

// An exception that escapes one of the library's own threads (those of its minimal perfect hash
// build, for one) ends the process through std::terminate. On a full disk it is the store's failed
// read of what it could not write ("HDF5 error (H5Dread)"): the store fault or the full disk is
// told then, else the handler in place before tells the exception.
std::string* terminatingStepFolder = nullptr;
std::terminate_handler previousTerminate = nullptr;

// The text of the exception in flight, when it is one of the library's or a standard one.
std::string exceptionInFlightText() {
  const std::exception_ptr error = std::current_exception();
  if (!error) return "";
  try {
    std::rethrow_exception(error);
  } catch (const gatb::core::system::Exception& e) {
    return e.getMessage();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "";
}

[[noreturn]] void onEscapedException() {
  if (exceptionInFlightIsOutOfMemory()) endRunOutOfMemory();  // before any text is made
  if (terminatingStepFolder != nullptr) endRunOnLibraryFailure(*terminatingStepFolder, exceptionInFlightText());
  if (previousTerminate != nullptr) previousTerminate();
  std::abort();
}

}  // namespace

CrashReport::CrashReport(const std::string& stepFolder, const MemoryLimit& limit)
    : limit(limit),
      diskHead("\n\n[FATAL ERROR] The disk holding " + stepFolder + " is full ("),
      diskTail(std::string("). ") + kDiskFullAdvice + "\n\n"),
      crashHead("\n\n[FATAL ERROR] The graph library crashed ("),
      crashTail(") while building the graph in " + stepFolder +
                ". Run TOVRIN again; if it crashes again, report the crash with the command line and the strains "
                "file." + (limit.bytes == 0 ? std::string() : " " + memoryLimitNote(limit)) + "\n\n"),
      writeHead("\n\n[FATAL ERROR] Error writing file "),
      memoryText("\n\n[FATAL ERROR] " + outOfMemoryMessage(limit) + "\n\n") {}

std::size_t CrashReport::write(int signal, long long freeBytes, char* out, std::size_t capacity, const char* cutFile,
                               long long freeInodes, long long memoryInUse) const {
  std::size_t length = 0;
  if (nearMemoryLimit(memoryInUse, limit)) {
    append(out, capacity, length, memoryText.data(), memoryText.size());
  } else if (diskIsFull(freeBytes, freeInodes)) {
    append(out, capacity, length, diskHead.data(), diskHead.size());
    char room[64];
    append(out, capacity, length, room, formatFreeRoom(freeBytes, freeInodes, room, sizeof room));
    append(out, capacity, length, diskTail.data(), diskTail.size());
  } else if (cutFile != nullptr) {
    append(out, capacity, length, writeHead.data(), writeHead.size());
    append(out, capacity, length, cutFile, std::strlen(cutFile));
    append(out, capacity, length, "\n\n", 2);
  } else {
    append(out, capacity, length, crashHead.data(), crashHead.size());
    const char* name = crashName(signal);
    append(out, capacity, length, name, std::strlen(name));
    append(out, capacity, length, crashTail.data(), crashTail.size());
  }
  return length;
}

GraphLibraryCrashGuard::GraphLibraryCrashGuard(const std::string& stepFolder) {
  static CrashReport* report = nullptr;
  delete report;
  report = new CrashReport(stepFolder);
  activeReport = report;
  const std::string absolute = boost::filesystem::absolute(stepFolder).string();
  std::strncpy(activeStepFolder, absolute.c_str(), sizeof activeStepFolder - 1);
  activeFileSizeLimit = fileSizeLimit();
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = onCrash;
  sigemptyset(&action.sa_mask);
  for (int i = 0; i < 4; ++i) sigaction(kCrashSignals[i], &action, &previous[i]);
  delete terminatingStepFolder;
  terminatingStepFolder = new std::string(stepFolder);
  previousTerminate = std::set_terminate(onEscapedException);
}

GraphLibraryCrashGuard::~GraphLibraryCrashGuard() {
  std::set_terminate(previousTerminate);
  for (int i = 0; i < 4; ++i) sigaction(kCrashSignals[i], &previous[i], nullptr);
}

unsigned long long fileSizeLimit() {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
  return static_cast<unsigned long long>(limit.rlim_cur);
}

std::size_t fileAtSizeLimit(const char* folder, unsigned long long limit, char* path, std::size_t capacity) {
  if (limit == 0 || capacity == 0) return 0;
  std::size_t length = 0;
  append(path, capacity - 1, length, folder, std::strlen(folder));
  path[length] = '\0';
  const int opened = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (opened < 0) return 0;
  const bool found = searchFileAtLimit(opened, limit, path, length, capacity, 0);
  ::close(opened);
  return found ? std::strlen(path) : 0;
}
