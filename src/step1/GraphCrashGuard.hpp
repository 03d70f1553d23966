#pragma once
// Crashes of the graph library's worker threads (on a full disk its k-mer counting may crash on
// partition files that were cut short), turned into one fatal message instead of a signal.
#include <csignal>
#include <cstddef>
#include <string>

// The texts a crash handler writes, prepared beforehand so that writing them needs no allocation.
class CrashReport {
 public:
  explicit CrashReport(const std::string& stepFolder);

  // Writes into `out` (at most `capacity` bytes, no terminating zero) the fatal block for a crash
  // by `signal` with `freeBytes` free on the disk of the step folder (-1: unknown): the disk message
  // when that disk is full, else the library-crash message. Returns the length. Async-signal-safe.
  std::size_t write(int signal, long long freeBytes, char* out, std::size_t capacity) const;

 private:
  std::string diskHead, diskTail, crashHead, crashTail;
};

// While it lives, a crash (SIGSEGV, SIGBUS, SIGFPE, SIGILL) on any thread ends the run with status 1
// and the CrashReport block, after removing the failed run's output folder; an exception that
// escapes a thread (std::terminate) ends it with the store fault or the full disk when there is
// one (endRunOnLibraryFailure), else as the terminate handler in place before would. The handlers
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

// The size text of readableSize ("512 bytes", "340 KB", "12.5 MB") written into `out` without
// allocation (at most `capacity` bytes, no terminating zero); returns its length. Async-signal-safe.
std::size_t formatReadableSize(long long bytes, char* out, std::size_t capacity);
