#pragma once
// The memory limit the process runs under (ulimit -v or ulimit -d, as cluster schedulers set for a
// job), and the texts that tell a failure for want of memory.
#include <cstddef>
#include <string>

// The tighter of the address-space limit (RLIMIT_AS, ulimit -v) and the data-size limit
// (RLIMIT_DATA, ulimit -d) in force; `bytes` is 0 when neither is set.
struct MemoryLimit {
  unsigned long long bytes = 0;
  bool dataSize = false;  // the data-size limit is the tighter one
};
MemoryLimit memoryLimit();

// The address space the process uses now (the size of its mappings), in bytes; -1 when it cannot
// be read. Reads /proc/self/statm with open/read only: async-signal-safe.
long long addressSpaceInUse();

// Whether `inUse` bytes come near `limit` (within a tenth of it, and at least within 64 MB): an
// allocation has then very likely failed for want of room under the limit.
bool nearMemoryLimit(long long inUse, const MemoryLimit& limit);

// "the address-space limit of <size> (ulimit -v <KB>)" or "the data-size limit of <size> (ulimit -d <KB>)".
std::string memoryLimitText(const MemoryLimit& limit);

// The message of a run that ran out of memory: under a limit, "TOVRIN ran out of memory under
// <memoryLimitText>. Run TOVRIN again with fewer -nb-cores, or with a higher limit."; without one,
// "TOVRIN ran out of memory. Run TOVRIN again with fewer -nb-cores, or on a machine with more memory."
std::string outOfMemoryMessage(const MemoryLimit& limit);

// For a child program (or a library crash) that failed while a limit is set: "TOVRIN and the programs
// it runs are limited to <memoryLimitText>, which may be the cause: run TOVRIN again with a higher
// limit." Empty when no limit is set.
std::string memoryLimitNote(const MemoryLimit& limit);

// Whether a library's error text tells that memory ran out: std::bad_alloc, the graph library's
// failed reservation of its memory pool ("Pool reserve() failed"), or "Cannot allocate memory".
// Allocates nothing.
bool isOutOfMemoryText(const char* text);

// Whether the exception in flight (in a catch block or a terminate handler) is std::bad_alloc or
// tells that memory ran out (isOutOfMemoryText). Allocates nothing.
bool exceptionInFlightIsOutOfMemory();

// Builds the message of endRunOutOfMemory for the limit in force now, while memory is still there
// to build it; called when the run starts.
void prepareOutOfMemoryMessage();

// Ends the run through fatalError with outOfMemoryMessage(memoryLimit()), prepared beforehand: when
// memory has run out, building the text could fail too.
[[noreturn]] void endRunOutOfMemory();

// When a memory limit is set, a crash (SIGSEGV, SIGBUS) while the memory in use is near it (a
// failed allocation, such as a thread's stack, that the graph library went on without) ends the run
// with status 1 and the prepared out-of-memory block, after removing the failed run's output folder;
// any other crash takes its default action. Handlers installed later (the graph build's) take over
// while they are in place.
void reportCrashesNearTheMemoryLimit();
