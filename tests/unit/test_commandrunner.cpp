// fatalError, executeCommand and shellQuote.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>
#include "ChildRun.hpp"
#include "common/Utils.hpp"

namespace {

// Stands for a library whose clean-up at exit crashes (the HDF5 library does, on a graph store
// whose writing failed): a fatal stop that ran the exit handlers would end with a signal.
void crashAtExit() { std::raise(SIGSEGV); }

}  // namespace

TEST(FatalError, PrintsTheBlockAndExitsWithOneWithoutTheExitHandlers) {
  struct Case {
    std::string message, expected;
  } cases[] = {
      {"", "\n\n[FATAL ERROR] \n\n"},
      {"Error opening file x", "\n\n[FATAL ERROR] Error opening file x\n\n"},
      {"ends with a line feed\n", "\n\n[FATAL ERROR] ends with a line feed\n\n\n"},
  };
  for (const Case& c : cases) {
    ChildResult r = runInChild([&] {
      std::atexit(crashAtExit);
      fatalError(c.message);
    });
    EXPECT_EQ(r.exitCode, 1) << c.message;
    EXPECT_EQ(r.err, c.expected);
    EXPECT_EQ(r.out, "");
  }
}

TEST(FatalError, EndsTheProcessFromAWorkerThread) {
  ChildResult r = runInChild([] {
    std::atexit(crashAtExit);
    std::thread worker([] { fatalError("from a worker"); });
    worker.join();
    std::cerr << "not reached";
  });
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "\n\n[FATAL ERROR] from a worker\n\n");
}

TEST(ShellQuote, KeepsEveryTextOneWord) {
  const std::string texts[] = {"", "plain", "with blank", "it's", "''", "$HOME `id` \"q\" \\ ; | & > *", "a\nb"};
  for (const std::string& text : texts) {
    ScratchDir dir;
    // printf writes its single argument unchanged: the quoted text reached it as one word.
    ChildResult r = runInChild([&] {
      executeCommand("printf '%s' " + shellQuote(text) + " > " + shellQuote(dir / "word"), false, "");
    });
    EXPECT_EQ(r.exitCode, 0) << text;
    EXPECT_EQ(readText(dir / "word"), text);
  }
  EXPECT_EQ(shellQuote("it's"), "'it'\\''s'");
}

TEST(ExecuteCommand, SilentRunsPrintNothing) {
  ChildResult r = runInChild([] { executeCommand("echo x; echo y >&2", false, "never shown"); });
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

TEST(ExecuteCommand, VerboseRunsAnnounceAndEchoEachStream) {
  struct Case {
    std::string command, out, err;
  } cases[] = {
      {"echo x; echo y >&2", "x\n", "y\n"},
      // A last line without a line feed gets one; empty lines inside stay.
      {"printf 'a\\n\\nb'; printf 'e1\\n\\n\\ne2' >&2", "a\n\nb\n", "e1\n\n\ne2\n"},
      {"true", "", ""},
  };
  for (const Case& c : cases) {
    ChildResult r = runInChild([&] { executeCommand(c.command, true, ""); });
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, c.out) << c.command;
    EXPECT_EQ(r.err, "Executing " + c.command + "...\n" + c.err + "Executing " + c.command + " - Done!\n");
  }
}

TEST(ExecuteCommand, ReportsTheExitCodeOrTheSignal) {
  struct Case {
    std::string command, message;
    std::size_t errorLines;
    std::string expected;
  } cases[] = {
      {"exit 1", "", 0, "Error executing exit 1. Exit status: 1\n"},
      {"exit 2", "fix it", 0, "Error executing exit 2. Exit status: 2\nMessage: fix it\n"},
      {"exit 3", "", 0, "Error executing exit 3. Exit status: 3\n"},
      {"kill -9 $$", "", 0, "Error executing kill -9 $$. Ended by signal 9 (Killed)\n"},
      {"kill -15 $$", "", 0, "Error executing kill -15 $$. Ended by signal 15 (Terminated)\n"},
      {"no_such_program_xyz 2>/dev/null", "", 0, "Error executing no_such_program_xyz 2>/dev/null. Exit status: 127\n"},
      {"/dev/null 2>/dev/null", "", 0, "Error executing /dev/null 2>/dev/null. Exit status: 126\n"},
      // A program named by a quoted path takes the shell's place: its own signal is reported, not
      // the shell's 128 + its number; a list of commands still runs whole.
      {"'/bin/sh' -c 'kill -15 $$'", "", 0,
       "Error executing '/bin/sh' -c 'kill -15 $$'. Ended by signal 15 (Terminated)\n"},
      {"'/bin/sh' -c 'kill -9 $$' 2>&1", "", 0,
       "Error executing '/bin/sh' -c 'kill -9 $$' 2>&1. Ended by signal 9 (Killed)\n"},
      {"'/no/such/program' 2>/dev/null", "", 0, "Error executing '/no/such/program' 2>/dev/null. Exit status: 127\n"},
      {"'/bin/true' && exit 3", "", 0, "Error executing '/bin/true' && exit 3. Exit status: 3\n"},
      {"'/bin/true'; exit 4", "", 0, "Error executing '/bin/true'; exit 4. Exit status: 4\n"},
      // A silent run asked for them shows the child's last lines on standard error, before the message.
      {"echo out; printf 'a\\nb\\n\\nc\\nd' >&2; exit 3", "fix it", 3,
       "Error executing echo out; printf 'a\\nb\\n\\nc\\nd' >&2; exit 3. Exit status: 3\n"
       "Its last lines on standard error:\n\nc\nd\nMessage: fix it\n"},
      {"echo quiet; exit 4", "", 3, "Error executing echo quiet; exit 4. Exit status: 4\n"},
      {"head -c 5000 /dev/zero | tr '\\0' x >&2; exit 5", "", 1,
       "Error executing head -c 5000 /dev/zero | tr '\\0' x >&2; exit 5. Exit status: 5\n"
       "Its last lines on standard error:\n" + std::string(1000, 'x') + "\n"},
  };
  for (const Case& c : cases) {
    ChildResult r = runInChild([&] { executeCommand(c.command, false, c.message, c.errorLines); });
    EXPECT_EQ(r.exitCode, 1) << c.command;
    EXPECT_EQ(r.err, "\n\n[FATAL ERROR] " + c.expected + "\n\n");
  }
}

TEST(ExecuteCommand, AFailedVerboseRunShowsTheChildsErrorsBeforeTheReport) {
  ChildResult r = runInChild([] { executeCommand("echo out; echo bad >&2; exit 3", true, "hint"); });
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "out\n");
  EXPECT_EQ(r.err,
            "Executing echo out; echo bad >&2; exit 3...\nbad\n"
            "\n\n[FATAL ERROR] Error executing echo out; echo bad >&2; exit 3. Exit status: 3\nMessage: hint\n\n\n");
}

// The callback that may name the cause better sees how the child ended and its last lines on
// standard error, also in a verbose run, whose fatal block does not repeat them.
TEST(ExecuteCommand, BeforeFailingSeesTheChildsEndAndLastErrorLines) {
  for (bool verbose : {false, true}) {
    ChildResult r = runInChild([&] {
      executeCommand("echo a >&2; echo b >&2; echo c >&2; exit 3", verbose, "", 2, [] {
        const CommandEnd& end = failingCommandEnd();
        std::cerr << "status " << WEXITSTATUS(end.waitStatus) << ":";
        for (const std::string& line : end.errorLines) std::cerr << " " << line;
        std::cerr << "\n";
      });
    });
    EXPECT_EQ(r.exitCode, 1) << verbose;
    const std::string report = "Error executing echo a >&2; echo b >&2; echo c >&2; exit 3. Exit status: 3\n";
    EXPECT_EQ(r.err, verbose ? "Executing echo a >&2; echo b >&2; echo c >&2; exit 3...\na\nb\nc\nstatus 3: b c\n"
                               "\n\n[FATAL ERROR] " + report + "\n\n"
                             : "status 3: b c\n\n\n[FATAL ERROR] " + report +
                                   "Its last lines on standard error:\nb\nc\n\n\n");
  }
  EXPECT_EQ(failingCommandEnd().errorLines.size(), 0u);
}

// The R script gives its reason for failing on a line of its own; the fatal block shows it once,
// before the report, and a run that succeeds still echoes it.
TEST(ExecuteCommand, AFailedVerboseRunShowsTheChildsReasonOnceAtTheTopOfTheBlock) {
  const std::string failing = "echo step; echo '[ERROR] Error reading s1/f: cut. Run again'; exit 1";
  ChildResult r = runInChild([&] { executeCommand(failing, true, ""); });
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "step\n");
  EXPECT_EQ(r.err, "Executing " + failing + "...\n\n\n[FATAL ERROR] Error reading s1/f: cut. Run again\nError executing " +
                       failing + ". Exit status: 1\n\n\n");

  const std::string succeeding = "echo '[ERROR] odd'; echo after";
  ChildResult ok = runInChild([&] { executeCommand(succeeding, true, ""); });
  EXPECT_EQ(ok.exitCode, 0);
  EXPECT_EQ(ok.out, "after\n[ERROR] odd\n");
}

TEST(ExecuteCommand, DrainsLargeOutputOnBothStreamsInAnyOrder) {
  // 300 KB on standard error before anything on standard output, then 1 MB on standard output:
  // far beyond the pipe buffers, so reading one stream to its end first would block the child.
  const std::string command =
      "head -c 300000 /dev/zero | tr '\\0' 'e' >&2; echo >&2; head -c 1000000 /dev/zero | tr '\\0' 'o'; echo";
  for (bool verbose : {false, true}) {
    ChildResult r = runInChild([&] { executeCommand(command, verbose, ""); });
    ASSERT_EQ(r.exitCode, 0) << verbose;
    if (verbose) {
      EXPECT_EQ(r.out, std::string(1000000, 'o') + "\n");
      EXPECT_EQ(r.err, "Executing " + command + "...\n" + std::string(300000, 'e') + "\n" + "Executing " + command +
                           " - Done!\n");
    } else {
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "");
    }
  }
}

TEST(ExecuteCommand, EchoesALongLineInTimeProportionalToItsLength) {
  // 20 MB of progress text rewritten with carriage returns and never a line feed, read in the
  // pipe's pieces: searching the whole pending text for a line end on every read takes minutes.
  // The alarm ends a child that is not done within a bound generous for a busy machine.
  const std::size_t size = 20000000;
  const std::string command = "yes 'progress 50%' | head -c " + std::to_string(size) + " | tr '\\n' '\\r'";
  ChildResult r = runInChild([&] {
    alarm(60);
    executeCommand(command, true, "");
  });
  ASSERT_EQ(r.exitCode, 0) << "not done within 60 s";
  std::string expected;
  while (expected.size() < size) expected += "progress 50%\r";
  expected.resize(size);
  EXPECT_TRUE(r.out == expected + "\n");
  EXPECT_EQ(r.err, "Executing " + command + "...\nExecuting " + command + " - Done!\n");
}

TEST(ExecuteCommand, TheChildInheritsStandardInput) {
  ScratchDir dir;
  writeText(dir / "in", "from stdin\n");
  ChildResult r = runInChild([&] {
    if (freopen((dir / "in").c_str(), "r", stdin) == nullptr) _exit(3);
    executeCommand("cat", true, "");
  });
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "from stdin\n");
}

TEST(ExecuteCommand, ConcurrentCallsDoNotHoldEachOtherUp) {
  // Long children are started while other threads run many short commands. A short call must not
  // wait for a long child that happened to start while its pipes were being made.
  ChildResult r = runInChild([] {
    std::atomic<bool> stop{false};
    std::vector<std::thread> longRunners;
    for (int i = 0; i < 2; ++i)
      longRunners.emplace_back([&] {
        while (!stop) executeCommand("sleep 3", false, "");
      });
    std::vector<std::thread> shortRunners;
    std::atomic<long> slowest{0};
    for (int i = 0; i < 6; ++i)
      shortRunners.emplace_back([&] {
        for (int j = 0; j < 40; ++j) {
          auto start = std::chrono::steady_clock::now();
          executeCommand("echo short", false, "");
          long ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                        .count();
          if (ms > slowest) slowest = ms;
        }
      });
    for (auto& t : shortRunners) t.join();
    stop = true;
    for (auto& t : longRunners) t.join();
    std::cout << (slowest < 2000 ? "fast" : "held up: " + std::to_string(slowest.load()) + " ms");
  });
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "fast");
  EXPECT_EQ(r.err, "");
}
