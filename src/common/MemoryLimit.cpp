/*
 * Recognizes a failure for want of memory, whether it comes as an exception, an error text or a
 * crash, and words the message for it. The limit in force and the address space in use are read
 * afresh at each call and compared. The message itself is built ahead by prepareOutOfMemoryMessage
 * and kept in two heap strings, which endRunOutOfMemory and the crash handler read. The block must
 * exist before the handler is installed, since the handler cannot build it.
 */
#include "common/MemoryLimit.hpp"
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <csignal>
#include <cerrno>
#include <cstring>
#include <atomic>
#include <exception>
#include <new>
#include "common/DiskSpace.hpp"
#include "common/RemoveOnFailure.hpp"
#include "common/Utils.hpp"

namespace {

// Reads the soft limit, the one that is enforced; 0 stands for no limit and for a failed reading.
unsigned long long limitOf(int resource) {
  struct rlimit limit;
  if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
  return static_cast<unsigned long long>(limit.rlim_cur);
}

}  // namespace

MemoryLimit memoryLimit() {
  MemoryLimit limit;
  limit.bytes = limitOf(RLIMIT_AS);
  const unsigned long long data = limitOf(RLIMIT_DATA);
  // As 0 means unset, a data-size limit is compared only when it exists, and wins outright when
  // there is no address-space limit. On a tie the address-space limit is kept.
  if (data != 0 && (limit.bytes == 0 || data < limit.bytes)) {
    limit.bytes = data;
    limit.dataSize = true;
  }
  return limit;
}

long long addressSpaceInUse() {
  const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char text[64];
  ssize_t n;
  do n = ::read(fd, text, sizeof text); while (n < 0 && errno == EINTR);
  ::close(fd);
  long long pages = 0;
  ssize_t i = 0;
  // The first number of statm is the total size in pages: 2560 pages of 4096 bytes give 10485760.
  // A failed or empty read leaves `i` at 0 and gives -1.
  for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i) pages = pages * 10 + (text[i] - '0');
  if (i == 0) return -1;
  return pages * ::sysconf(_SC_PAGESIZE);
}

bool nearMemoryLimit(long long inUse, const MemoryLimit& limit) {
  if (limit.bytes == 0 || inUse < 0) return false;
  const long long bytes = static_cast<long long>(limit.bytes);
  long long margin = bytes / 10;
  // The floor counts for limits below 640 MB: under 1000 MB the margin is 100 MB, under 512 MB it
  // is 64 MB, so 448 MB in use is already near.
  if (margin < (64LL << 20)) margin = 64LL << 20;
  return inUse >= bytes - margin;
}

std::string memoryLimitText(const MemoryLimit& limit) {
  return std::string(limit.dataSize ? "the data-size limit of " : "the address-space limit of ") +
         readableSize(static_cast<long long>(limit.bytes)) + " (ulimit " + (limit.dataSize ? "-d " : "-v ") +
         std::to_string(limit.bytes / 1024) + ")";
}

std::string outOfMemoryMessage(const MemoryLimit& limit) {
  if (limit.bytes == 0)
    return "TOVRIN ran out of memory. Run TOVRIN again with fewer -nb-cores, or on a machine with more memory.";
  return "TOVRIN ran out of memory under " + memoryLimitText(limit) +
         ". Run TOVRIN again with fewer -nb-cores, or with a higher limit.";
}

std::string memoryLimitNote(const MemoryLimit& limit) {
  if (limit.bytes == 0) return "";
  return "TOVRIN and the programs it runs are limited to " + memoryLimitText(limit) +
         ", which may be the cause: run TOVRIN again with a higher limit.";
}

bool isOutOfMemoryText(const char* text) {
  return text != nullptr && (std::strstr(text, "bad_alloc") != nullptr ||
                             std::strstr(text, "Pool reserve() failed") != nullptr ||
                             std::strstr(text, "Cannot allocate memory") != nullptr);
}

bool exceptionInFlightIsOutOfMemory() {
  const std::exception_ptr error = std::current_exception();
  if (!error) return false;
  try {
    // Thrown again only to learn its type; the graph library's exception gives its text through
    // getMessage.
    std::rethrow_exception(error);
  } catch (const std::bad_alloc&) {
    return true;
  } catch (const gatb::core::system::Exception& e) {
    return isOutOfMemoryText(e.getMessage());
  } catch (const std::exception& e) {
    return isOutOfMemoryText(e.what());
  } catch (...) {
  }
  return false;
}

namespace {

// Never destroyed: the process may end while another thread reads them.
const std::string* preparedMessage = nullptr;
const std::string* preparedBlock = nullptr;

void onCrashNearTheLimit(int signal) {
  if (preparedBlock != nullptr && nearMemoryLimit(addressSpaceInUse(), memoryLimit())) {
    static std::atomic_flag reporting = ATOMIC_FLAG_INIT;
    // A second crashing thread waits here so that the first can finish writing and cleaning up.
    // The loop is needed because pause returns after a handled signal.
    if (reporting.test_and_set()) for (;;) ::pause();  // another thread reports and ends the process
    for (std::size_t done = 0; done < preparedBlock->size();) {
      const ssize_t n = ::write(STDERR_FILENO, preparedBlock->data() + done, preparedBlock->size() - done);
      // A partial write goes on from `done`, and an interrupted one is tried again.
      if (n <= 0 && errno != EINTR) break;
      if (n > 0) done += static_cast<std::size_t>(n);
    }
    // Must come before _exit, which runs no destructors or exit handlers.
    removeArmedFolderNow();
    ::_exit(1);
  }
  // The fault happens again on return, and takes its default action then.
  std::signal(signal, SIG_DFL);
}

}  // namespace

void prepareOutOfMemoryMessage() {
  // Built before the old strings are deleted, so that a failed allocation here leaves them usable.
  const std::string message = outOfMemoryMessage(memoryLimit());
  delete preparedMessage;
  delete preparedBlock;
  preparedMessage = new std::string(message);
  preparedBlock = new std::string("\n\n[FATAL ERROR] " + message + "\n\n");
}

void endRunOutOfMemory() {
  if (preparedMessage == nullptr) prepareOutOfMemoryMessage();
  fatalError(*preparedMessage);
}

void reportCrashesNearTheMemoryLimit() {
  // Without a limit no handler is installed, and crashes keep the action they had.
  if (memoryLimit().bytes == 0) return;
  if (preparedBlock == nullptr) prepareOutOfMemoryMessage();
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = onCrashNearTheLimit;
  sigemptyset(&action.sa_mask);
  sigaction(SIGSEGV, &action, nullptr);
  sigaction(SIGBUS, &action, nullptr);
}
