// The fatal stop and the shell command runner.
#include <fcntl.h>
#include <sys/wait.h>
#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <deque>
#include <iostream>
#include <mutex>
#include <new>
#include <thread>
#include <unistd.h>
#include <vector>
#include <pstreams/pstream.h>
#include "common/ChildProcesses.hpp"
#include "common/DiskSpace.hpp"
#include "common/MemoryLimit.hpp"
#include "common/RemoveOnFailure.hpp"
#include "common/Utils.hpp"

namespace {

// Never destroyed: it stays locked while the process ends.
std::mutex& fatalMutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}

// Serialises the start of children: PStreams creates its pipes without close-on-exec, so a child forked
// by another thread while a pipe's write end is still open in this process would keep that pipe open
// and hold back the end of the other call's output.
std::mutex& spawnMutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}

// The pid of the child that a stream buffer runs (0 when none). PStreams keeps it in a private
// member without an accessor; an explicit instantiation may name a private member, and hands the
// member's pointer to childPidOf through a friend.
pid_t redi::pstreambuf::*childPidMember();
template <pid_t redi::pstreambuf::*Member>
struct ChildPidMember {
  friend pid_t redi::pstreambuf::*childPidMember() { return Member; }
};
template struct ChildPidMember<&redi::pstreambuf::ppid_>;

pid_t childPidOf(redi::ipstream& child) { return child.rdbuf()->*childPidMember(); }

// The prefix of the line in which a child of ours (the R script) gives its reason for failing.
const std::string REASON_PREFIX = "[ERROR] ";

// Splits one stream of the child into lines and echoes them to `sink` (none when null); the last
// `keep` lines are also kept, each cut to kKeptLineLength bytes, for the failure report. An echoed
// line that gives the child's reason for failing is held back, so that the fatal block can show it
// once, as its first line.
class LineEcho {
 public:
  static constexpr std::size_t kKeptLineLength = 1000;

  LineEcho(std::ostream* sink, std::size_t keep) : sink_(sink), keep_(keep) {}

  // Only the new bytes are searched for line feeds, so a long line that arrives in many small
  // pieces costs time in proportion to its length.
  void feed(const char* data, std::streamsize n) {
    if (sink_ == nullptr && keep_ == 0) return;
    std::size_t from = pending_.size();
    pending_.append(data, static_cast<std::size_t>(n));
    std::size_t start = 0, end;
    while ((end = pending_.find('\n', from)) != std::string::npos) {
      emit(pending_.data() + start, end - start);
      start = from = end + 1;
    }
    if (start > 0) pending_.erase(0, start);
    // Only its beginning is kept of a line that is not echoed, however long it grows.
    if (sink_ == nullptr && pending_.size() > kKeptLineLength) pending_.resize(kKeptLineLength);
  }

  // A last line without a line feed is still a line.
  void finish() {
    if (!pending_.empty()) emit(pending_.data(), pending_.size());
    pending_.clear();
  }

  const std::deque<std::string>& kept() const { return kept_; }

  // The reasons held back, one a line, without their prefix.
  const std::string& reasons() const { return reasons_; }

  // Whether a line told that a write found no room on its disk, in the system's words.
  bool toldNoRoom() const { return toldNoRoom_; }

  // Echoes the held-back lines after all (the child did not fail).
  void releaseReasons() {
    for (std::size_t start = 0, end; start < reasons_.size(); start = end + 1) {
      end = reasons_.find('\n', start);
      *sink_ << REASON_PREFIX << reasons_.substr(start, end - start) << '\n' << std::flush;
    }
    reasons_.clear();
  }

 private:
  void emit(const char* line, std::size_t length) {
    if (!toldNoRoom_) toldNoRoom_ = ::toldNoRoom(std::string(line, length));
    if (keep_ > 0) {
      kept_.emplace_back(line, std::min(length, kKeptLineLength));
      if (kept_.size() > keep_) kept_.pop_front();
    }
    if (sink_ == nullptr) return;
    if (length >= REASON_PREFIX.size() && std::equal(REASON_PREFIX.begin(), REASON_PREFIX.end(), line)) {
      reasons_.append(line + REASON_PREFIX.size(), length - REASON_PREFIX.size()).push_back('\n');
      return;
    }
    sink_->write(line, static_cast<std::streamsize>(length));
    *sink_ << '\n' << std::flush;
  }

  std::ostream* sink_;
  std::size_t keep_;
  std::string pending_;
  std::deque<std::string> kept_;
  std::string reasons_;
  bool toldNoRoom_ = false;
};

// Reads what the current source of `child` has without blocking; true when the source has ended.
bool drainAvailable(redi::ipstream& child, LineEcho& echo, bool& gotData) {
  char buffer[65536];
  std::streamsize n;
  while ((n = child.readsome(buffer, sizeof buffer)) > 0) {
    echo.feed(buffer, n);
    gotData = true;
  }
  bool ended = child.eof();
  child.clear();
  return ended;
}

// Writes all `n` bytes to the descriptor, going on after an interrupted write; gives up on an error.
void writeAll(int fd, const char* data, std::size_t n) {
  for (std::size_t done = 0; done < n;) {
    const ssize_t written = ::write(fd, data + done, n - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    done += static_cast<std::size_t>(written);
  }
}

// How the command that is failing on this thread ended, while its `beforeFailing` runs.
thread_local CommandEnd failingEnd;

// What names the cause of a fatal stop better than its message, while one is set.
std::atomic<std::string (*)()> fatalCause(nullptr);

}  // namespace

const CommandEnd& failingCommandEnd() { return failingEnd; }

void setFatalErrorCause(std::string (*cause)()) { fatalCause = cause; }

std::string fatalErrorCause() {
  std::string (*cause)() = fatalCause.load();
  return cause != nullptr ? cause() : std::string();
}

void fatalError(const std::string& message) {
  // A command that the interrupt ended too fails meanwhile on another thread; the run ends by the
  // interrupt, which is the cause to show, once its handler has removed the unfinished report.
  while (interruptUnderWay()) pause();
  // A second fatal stop from another thread waits here until the first has ended the process.
  fatalMutex().lock();
  std::cout.flush();
  std::string cause;
  try {
    cause = fatalErrorCause();
  } catch (const std::bad_alloc&) {
  }
  const std::string& shown = cause.empty() ? message : cause;
  // The message is the last text of the run: other threads (the mapping's progress line, the
  // library's) may go on writing until the process ends, so standard error is sent nowhere first
  // and the message written to where it went.
  std::cerr.flush();
  std::fflush(stderr);
  const int standardError = ::dup(STDERR_FILENO);
  const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  const bool redirected = standardError >= 0 && nowhere >= 0 && ::dup2(nowhere, STDERR_FILENO) >= 0;
  const int target = redirected ? standardError : STDERR_FILENO;
  // Written in pieces, so that no text has to be made when memory has run out.
  writeAll(target, "\n\n[FATAL ERROR] ", 16);
  writeAll(target, shown.data(), shown.size());
  writeAll(target, "\n\n", 2);
  endProcessNow(1);
}

void endProcessNow(int status) {
  // A failed run leaves no child running and no half-built result behind: neither the output folder
  // of an unfinished Step 1 nor an unfinished report beside the one it was to replace. The children
  // are gone first, so that none writes there again.
  if (status != 0) {
    stopChildrenNow();
    removeArmedFolderNow();
  }
  // An interrupt that came meanwhile ends the process by its signal, as the user asked.
  while (status != 0 && interruptUnderWay()) pause();
  std::cout.flush();
  std::cerr.flush();
  std::clog.flush();
  std::fflush(nullptr);
  // The exit handlers are skipped on purpose: the HDF5 library's handler closes the files it still
  // has open, and it crashes on a graph store whose writing failed (a full disk), and other workers
  // may still be running when a fatal stop comes from one of them.
  std::_Exit(status);
}

std::string shellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

std::string commandForShell(const std::string& command) {
  if (command.empty() || command[0] != '\'') return command;
  bool quoted = false;
  for (std::size_t i = 0; i < command.size(); ++i) {
    const char c = command[i];
    if (c == '\'') {
      quoted = !quoted;
    } else if (!quoted) {
      // A redirection such as 2>&1 applies to the program as well.
      const bool redirection = c == '&' && i > 0 && (command[i - 1] == '>' || command[i - 1] == '<');
      if (!redirection && std::strchr(";&|()`$\"\\\n", c) != nullptr) return command;
    }
  }
  return "exec " + command;
}

std::string commandEndText(int waitStatus) {
  if (WIFEXITED(waitStatus)) return "Exit status: " + std::to_string(WEXITSTATUS(waitStatus));
  if (WIFSIGNALED(waitStatus)) {
    const int sig = WTERMSIG(waitStatus);
    const char* name = sigdescr_np(sig);
    std::string text = "Ended by signal " + std::to_string(sig);
    if (name != nullptr) text += " (" + std::string(name) + ")";
    if (WCOREDUMP(waitStatus)) text += ", core dumped";
    return text;
  }
  return "Wait status: " + std::to_string(waitStatus);
}

std::string commandFailureText(const std::string& command, int waitStatus, const std::string& message,
                               const std::vector<std::string>& errorLines) {
  std::string report = "Error executing " + command + ". " + commandEndText(waitStatus) + "\n";
  if (!errorLines.empty()) {
    report += "Its last lines on standard error:\n";
    for (const std::string& line : errorLines) report += line + "\n";
  }
  if (!message.empty()) report += "Message: " + message + "\n";
  return report;
}

void executeCommand(const std::string& command, bool verbose, const std::string& message,
                    std::size_t errorLinesShown, const std::function<void()>& beforeFailing) {
  if (verbose) std::cerr << "Executing " << command << "..." << std::endl;

  // The child leads a process group of its own, which holds what it starts in turn, so that the
  // run can stop them all when it ends early.
  const redi::pstreams::pmode mode = redi::pstreams::pstdout | redi::pstreams::pstderr | redi::pstreams::newpg;
  TrackedChild tracked;
  redi::ipstream child;
  {
    std::lock_guard<std::mutex> lock(spawnMutex());
    child.open(commandForShell(command), mode);  // runs /bin/sh -c; standard input is inherited
    tracked.started(childPidOf(child));
  }
  if (!child.is_open()) fatalError("On executeCommand()");

  // Both pipes are read in turn without blocking, so a child that fills one pipe while the other is
  // empty never waits on us. A verbose run has shown the child's errors already.
  LineEcho outEcho(verbose ? &std::cout : nullptr, 0);
  LineEcho errEcho(verbose ? &std::cerr : nullptr, errorLinesShown);
  bool outDone = false, errDone = false;
  auto idle = std::chrono::microseconds(500);
  while (!outDone || !errDone) {
    bool gotData = false;
    if (!errDone) {
      child.err();
      errDone = drainAvailable(child, errEcho, gotData);
    }
    if (!outDone) {
      child.out();
      outDone = drainAvailable(child, outEcho, gotData);
    }
    if (gotData) {
      idle = std::chrono::microseconds(500);
    } else if (!outDone || !errDone) {
      std::this_thread::sleep_for(idle);
      if (idle < std::chrono::milliseconds(16)) idle *= 2;
    }
  }
  outEcho.finish();
  errEcho.finish();

  child.close();
  tracked.forget();
  const int status = child.rdbuf()->status();
  if (status == -1) fatalError("On executeCommand()");
  if (status != 0) {
    const std::deque<std::string>& kept = errEcho.kept();
    std::vector<std::string> errorLines(kept.begin(), kept.end());
    if (beforeFailing) {
      failingEnd = CommandEnd{status, errorLines, outEcho.reasons() + errEcho.reasons(),
                              outEcho.toldNoRoom() || errEcho.toldNoRoom()};
      beforeFailing();
      failingEnd = CommandEnd{};
    }
    // A verbose run has shown the child's lines already.
    if (verbose) errorLines.clear();
    // A child that fails under a memory limit may have failed for want of memory, whatever it says.
    const std::string limitNote = memoryLimitNote(memoryLimit());
    fatalError(outEcho.reasons() + errEcho.reasons() + commandFailureText(command, status, message, errorLines) +
               (limitNote.empty() ? std::string() : limitNote + "\n"));
  }
  outEcho.releaseReasons();
  errEcho.releaseReasons();
  if (verbose) std::cerr << "Executing " << command << " - Done!" << std::endl;
}
