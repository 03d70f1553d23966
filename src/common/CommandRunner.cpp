// The fatal stop and the shell command runner.
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <iostream>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <pstreams/pstream.h>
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

// Splits one stream of the child into lines and echoes them (or drops them when `sink` is null).
class LineEcho {
 public:
  explicit LineEcho(std::ostream* sink) : sink_(sink) {}

  // Only the new bytes are searched for line feeds, so a long line that arrives in many small
  // pieces costs time in proportion to its length.
  void feed(const char* data, std::streamsize n) {
    if (sink_ == nullptr) return;
    std::size_t from = pending_.size();
    pending_.append(data, static_cast<std::size_t>(n));
    std::size_t start = 0, end;
    while ((end = pending_.find('\n', from)) != std::string::npos) {
      emit(pending_.data() + start, end - start);
      start = from = end + 1;
    }
    if (start > 0) pending_.erase(0, start);
  }

  // A last line without a line feed is still a line.
  void finish() {
    if (sink_ != nullptr && !pending_.empty()) emit(pending_.data(), pending_.size());
    pending_.clear();
  }

 private:
  void emit(const char* line, std::size_t length) {
    sink_->write(line, static_cast<std::streamsize>(length));
    *sink_ << '\n' << std::flush;
  }

  std::ostream* sink_;
  std::string pending_;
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

}  // namespace

void fatalError(const std::string& message) {
  // A command that the interrupt ended too fails meanwhile on another thread; the run ends by the
  // interrupt, which is the cause to show, once its handler has removed the unfinished report.
  while (interruptUnderWay()) pause();
  // A second fatal stop from another thread waits here until the first has ended the process.
  fatalMutex().lock();
  std::cout.flush();
  std::cerr << ("\n\n[FATAL ERROR] " + message + "\n\n") << std::flush;
  endProcessNow(1);
}

void endProcessNow(int status) {
  // A failed run leaves no half-built result beside the one it was to replace.
  if (status != 0) removeArmedFolderNow();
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

void executeCommand(const std::string& command, bool verbose, const std::string& message) {
  if (verbose) std::cerr << "Executing " << command << "..." << std::endl;

  const redi::pstreams::pmode mode = redi::pstreams::pstdout | redi::pstreams::pstderr;
  redi::ipstream child;
  {
    std::lock_guard<std::mutex> lock(spawnMutex());
    child.open(command, mode);  // runs /bin/sh -c command; standard input is inherited
  }
  if (!child.is_open()) fatalError("On executeCommand()");

  // Both pipes are read in turn without blocking, so a child that fills one pipe while the other is
  // empty never waits on us.
  LineEcho outEcho(verbose ? &std::cout : nullptr);
  LineEcho errEcho(verbose ? &std::cerr : nullptr);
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
  const int status = child.rdbuf()->status();
  if (status == -1) fatalError("On executeCommand()");
  if (status != 0) {
    std::string report = "Error executing " + command + ". Exit status: " + std::to_string(status) + "\n";
    if (!message.empty()) report += "Message: " + message + "\n";
    fatalError(report);
  }
  if (verbose) std::cerr << "Executing " << command << " - Done!" << std::endl;
}
