#pragma once
// Crashes of the graph library's worker threads (on a full disk its k-mer counting may crash on
// partition files that were cut short), turned into one fatal message instead of a signal.
#include <csignal>
#include <cstddef>
#include <string>
#include "common/MemoryLimit.hpp"

// The texts a crash handler writes, prepared beforehand so that writing them needs no allocation.
class CrashReport {
 public:
  // `limit`: the memory limit the build runs under.
  explicit CrashReport(const std::string& stepFolder, const MemoryLimit& limit = memoryLimit());

  // Writes into `out` (at most `capacity` bytes, no terminating zero) the fatal block for a crash
  // by `signal` with `freeBytes` and `freeInodes` free on the disk of the step folder (-1: unknown)
  // and `memoryInUse` bytes of address space in use (-1: unknown): outOfMemoryMessage when a limit
  // is set and the memory in use is near it (an allocation failed, and the library went on without
  // it), else the disk message when that disk is full (diskIsFull), else, when `cutFile` names a file
  // that reached the file-size limit (a write beyond it failed and the library went on with the cut
  // file), "Error writing file <cutFile>", else the library-crash message, followed by
  // memoryLimitNote when a limit is set. Returns the length. Async-signal-safe.
  std::size_t write(int signal, long long freeBytes, char* out, std::size_t capacity, const char* cutFile = nullptr,
                    long long freeInodes = -1, long long memoryInUse = -1) const;

 private:
  MemoryLimit limit;
  std::string diskHead, diskTail, crashHead, crashTail, writeHead, memoryText;
};

// While it lives, a crash (SIGSEGV, SIGBUS, SIGFPE, SIGILL) on any thread ends the run with status 1
// and the CrashReport block (a file cut by the file-size limit is searched below the step folder), after removing the failed run's output folder; an exception that
// escapes a thread (std::terminate) ends it with the memory that ran out, the store fault or the
// full disk when there is one (endRunOnLibraryFailure), else as the terminate handler in place
// before would. The handlers
// in place before are restored when it ends.
class GraphLibraryCrashGuard {
 public:
  explicit GraphLibraryCrashGuard(const std::string& stepFolder);
  ~GraphLibraryCrashGuard();
  GraphLibraryCrashGuard(const GraphLibraryCrashGuard&) = delete;
  GraphLibraryCrashGuard& operator=(const GraphLibraryCrashGuard&) = delete;

 private:
  struct sigaction previous[4];
};

// The file-size limit of the process (ulimit -f) in bytes; 0 when there is none.
unsigned long long fileSizeLimit();

// Searches below `folder` (an existing folder, symbolic links not followed) for a regular file of
// at least `limit` bytes, the size at which a write fails under that file-size limit. Writes its
// path, zero-terminated, into `path` (at most `capacity` bytes) and returns the path's length; 0
// when there is none (or `limit` is 0). Async-signal-safe.
std::size_t fileAtSizeLimit(const char* folder, unsigned long long limit, char* path, std::size_t capacity);
