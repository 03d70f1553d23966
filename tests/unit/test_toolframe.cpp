// The step tools' frame: the shared option table, "-nb-cores" below 1, and a null result ending the process.
#include <gtest/gtest.h>
#include <csignal>
#include <cstdlib>
#include <thread>
#include "ChildRun.hpp"
#include "common/ToolFrame.hpp"
#include "common/global.hpp"

namespace {

// A step tool with the shared table whose execute() reports what a step would read.
class ProbeTool : public gatb::core::tools::misc::impl::Tool {
 public:
  ProbeTool() : Tool("probe_tool") { populateParser(this); }
  void execute() override {
    // The core count is read twice, from the parsed option and from the dispatcher, because a step
    // may use either. With only "-strains s" given, the line is "1 1 output".
    std::cout << getInput()->getInt(STR_NBCORES) << ' ' << getDispatcher()->getExecutionUnitsNumber() << ' '
              << getInput()->getStr(STR_OUTPUT) << '\n';
  }
};

// Stands for a library whose clean-up at exit crashes (the HDF5 library does, on a graph store
// whose writing failed): a run that ends through it would end with a signal.
void crashAtExit() { std::raise(SIGSEGV); }

// Runs the probe in a child process and sums up its end as one line, such as "exit 0: 1 1 output".
std::string runProbe(std::vector<std::string> args) {
  ChildResult r = runInChild([&] {
    // Registered inside the child only. A failing run that called exit() would run this handler
    // and die by signal, so an expected exit code also shows that the handlers were bypassed.
    std::atexit(crashAtExit);
    args.insert(args.begin(), "TOVRIN");
    std::vector<char*> argv;
    // The pointers lead into the strings' own storage, so the program name has to be inserted
    // before this loop: a later insertion would move the strings and leave the pointers dangling.
    for (std::string& a : args) argv.push_back(&a[0]);
    ProbeTool tool;
    runToolOrExit(tool, static_cast<int>(argv.size()), argv.data());
  });
  // Only the first output line is kept. With no line feed, find() gives npos and substr() takes
  // the whole text, so empty output yields "exit 1: ".
  return "exit " + std::to_string(r.exitCode) + ": " + r.out.substr(0, r.out.find('\n'));
}

}  // namespace

TEST(ToolFrame, SettlesNbCoresOnlyWhereItIsTheOptionsValue) {
  // A fixed count passed in place of the machine's own, so the expected values hold on any
  // machine.
  const std::size_t cores = 6;
  // Values below 1 become the core count without being listed, larger ones are lowered to it and
  // listed in aboveCores, and texts that are not integers become "1" and are listed in
  // notIntegers. With 6 cores, "-3" gives "6", "7" gives "6" plus an entry, and "2x" gives "1"
  // plus an entry. A number too big for an integer counts as not an integer.
  struct Case {
    std::vector<std::string> args, expected, notIntegers, aboveCores;
  } cases[] = {
      {{"-nb-cores", "0"}, {"-nb-cores", "6"}, {}, {}},
      {{"-nb-cores", "-3"}, {"-nb-cores", "6"}, {}, {}},
      {{"-nb-cores", "4"}, {"-nb-cores", "4"}, {}, {}},
      {{"-nb-cores", "6"}, {"-nb-cores", "6"}, {}, {}},
      {{"-nb-cores", "7"}, {"-nb-cores", "6"}, {}, {"7"}},
      {{"-nb-cores", "100000"}, {"-nb-cores", "6"}, {}, {"100000"}},
      {{"-nb-cores", "99999999999999999999"}, {"-nb-cores", "1"}, {"99999999999999999999"}, {}},
      {{"-nb-cores", "abc"}, {"-nb-cores", "1"}, {"abc"}, {}},
      {{"-nb-cores", "2x"}, {"-nb-cores", "1"}, {"2x"}, {}},
      {{"-nb-cores", "2.5"}, {"-nb-cores", "1"}, {"2.5"}, {}},
      {{"-nb-cores", ""}, {"-nb-cores", "1"}, {""}, {}},
      {{"-output", "-nb-cores", "0"}, {"-output", "-nb-cores", "0"}, {}, {}},  // "-nb-cores" is the folder's name here
      {{"-keepNA", "-nb-cores", "-1", "-nb-cores", "9"}, {"-keepNA", "-nb-cores", "6", "-nb-cores", "6"}, {}, {"9"}},
      {{"-bogus", "-nb-cores", "-1"}, {"-bogus", "-nb-cores", "6"}, {}, {}},
      {{"-nb-cores"}, {"-nb-cores"}, {}, {}},
  };
  ProbeTool tool;
  for (Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "TOVRIN");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    // The parser is needed to tell an option from a value: after "-output", the text "-nb-cores"
    // is a folder name and the "0" behind it stays untouched.
    NbCoresValues resolved = resolveNbCores(tool.getParser(), static_cast<int>(argv.size()), argv.data(), cores);
    c.expected.insert(c.expected.begin(), "TOVRIN");
    EXPECT_EQ(resolved.args, c.expected);
    EXPECT_EQ(resolved.notIntegers, c.notIntegers);
    EXPECT_EQ(resolved.aboveCores, c.aboveCores);
  }
}

TEST(ToolFrame, AnOptionGivenTwiceIsRefusedByName) {
  // An empty message means that the command line is not refused for repetition. Equal values are
  // still a repetition, and a last option without its value counts as given, though only the
  // values present are quoted.
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"-k", "21", "-k", "31"}, "Error on -k parameter: it is given 2 times ('21', '31'). Give -k once."},
      {{"-k", "21", "-k", "21"}, "Error on -k parameter: it is given 2 times ('21', '21'). Give -k once."},
      {{"-strains", "s", "-nb-cores", "2", "-output", "o", "-nb-cores", "2", "-nb-cores", "4"},
       "Error on -nb-cores parameter: it is given 3 times ('2', '2', '4'). Give -nb-cores once."},
      {{"-skip1", "-strains", "s", "-skip1"}, "Error on -skip1 parameter: it is given 2 times. Give -skip1 once."},
      {{"-output", "-k", "-k", "31"}, ""},  // the first "-k" is the folder's name
      {{"-strains", "s", "-k", "21", "-output", "o"}, ""},
      {{"-k", "21", "-k"}, "Error on -k parameter: it is given 2 times ('21'). Give -k once."},
      {{"-k", "21", "-k", "31", "-help"}, ""},  // the library answers with the help
      {{"-version", "-k", "21", "-k", "31"}, ""},
  };
  ProbeTool tool;
  for (Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "TOVRIN");
    EXPECT_EQ(repeatedOptionMessage(tool.getParser(), args), c.message);
  }
  // The same refusal through the whole frame. Empty standard output shows that execute() never
  // ran, since it would have printed its line.
  ChildResult r = runInChild([] {
    std::vector<std::string> args = {"TOVRIN", "-strains", "s", "-k", "21", "-k", "31"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    ProbeTool tool;
    runToolOrExit(tool, static_cast<int>(argv.size()), argv.data());
  });
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "\n\n[FATAL ERROR] Error on -k parameter: it is given 2 times ('21', '31'). Give -k once.\n\n");
}

TEST(ToolFrame, TellsWhichOptionsTheCommandLineGives) {
  // givenOnCommandLine() receives only a name, so its answer rests on the runToolOrExit() call
  // made earlier in the same process. The child keeps that state away from the other tests.
  ChildResult r = runInChild([] {
    // Here "-k" is the value of "-output", so it does not count as given. The four answers are
    // therefore 1, 1, 0 and 0.
    std::vector<std::string> args = {"TOVRIN", "-strains", "s", "-output", "-k", "-keepNA"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    ProbeTool tool;
    runToolOrExit(tool, static_cast<int>(argv.size()), argv.data());
    std::cerr << givenOnCommandLine("-strains") << givenOnCommandLine("-keepNA") << givenOnCommandLine("-k")
              << givenOnCommandLine("-nb-cores");
  });
  EXPECT_EQ(r.err, "1100");
}

TEST(ToolFrame, EveryStepReadsAtLeastOneCore) {
  // Asked from the library at run time: values below 1 and values above the machine's count must
  // both end up as this number, while leaving the option out gives 1.
  const std::string all = std::to_string(gatb::core::system::impl::System::info().getNbCores());
  EXPECT_EQ(runProbe({"-strains", "s"}), "exit 0: 1 1 output");
  EXPECT_EQ(runProbe({"-strains", "s", "-nb-cores", "1"}), "exit 0: 1 1 output");
  EXPECT_EQ(runProbe({"-strains", "s", "-nb-cores", "100000"}), "exit 0: " + all + " " + all + " output");
  EXPECT_EQ(runProbe({"-strains", "s", "-nb-cores", "0"}), "exit 0: " + all + " " + all + " output");
  EXPECT_EQ(runProbe({"-strains", "s", "-nb-cores", "-2"}), "exit 0: " + all + " " + all + " output");
}

TEST(ToolFrame, ANullResultEndsTheProcessWithOneAndNoSignal) {
  EXPECT_EQ(runProbe({}), "exit 1: ERROR: Option '-strains' is mandatory");
  EXPECT_EQ(runProbe({"-help", "-bogus"}), "exit 1: ");
  // "-keepNA" takes no value, so the "1" after it is read as a parameter of its own and refused.
  EXPECT_EQ(runProbe({"-strains", "s", "-keepNA", "1"}), "exit 1: ERROR: Unknown parameter '1'");
}

TEST(ToolFrame, ErrorsEscapingTheStepsEndTheRunWithStatusOneAndNoSignal) {
  // Its destructor leaves a trace on the error stream, which shows whether the stack was unwound
  // and when.
  struct Noisy {
    ~Noisy() { std::cerr << "tool destroyed\n"; }
  };
  ChildResult r = runInChild([] {
    std::atexit(crashAtExit);
    runReportingErrors([] {
      Noisy tool;
      throw gatb::core::system::Exception("Failure because of unhandled kmer size %d", 200);
    });
    std::cerr << "not reached";
  });
  EXPECT_EQ(r.exitCode, 1);
  // The destructor's line comes first: the exception is caught outside the steps, so local objects
  // are gone before the message is written. The library's exceptions get the "EXCEPTION: " prefix,
  // standard ones the "[FATAL ERROR]" frame.
  EXPECT_EQ(r.err, "tool destroyed\nEXCEPTION: Failure because of unhandled kmer size 200\n");

  r = runInChild([] {
    std::atexit(crashAtExit);
    runReportingErrors([] { throw std::runtime_error("input stream error"); });
  });
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "\n\n[FATAL ERROR] input stream error\n\n");

  // Without an error the function returns, and its result serves directly as the exit status, here
  // 0.
  r = runInChild([] { _exit(runReportingErrors([] { std::cerr << "steps ran\n"; })); });
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "steps ran\n");
}

TEST(ToolFrame, AnExceptionThatLeavesAWorkerThreadEndsTheRunThroughFatalError) {
  ChildResult r = runInChild([] {
    std::atexit(crashAtExit);
    routeTerminateThroughFatalError();
    // An exception that leaves a thread's function calls std::terminate() and cannot be caught
    // around join(), so only the terminate handler can report it.
    std::thread worker([] { throw std::runtime_error("cannot copy x"); });
    worker.join();
    std::cerr << "not reached";
  });
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "\n\n[FATAL ERROR] cannot copy x\n\n");

  r = runInChild([] {
    routeTerminateThroughFatalError();
    // No exception is active here, so the handler has no text to quote and must fall back on a
    // fixed sentence.
    std::terminate();
  });
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "\n\n[FATAL ERROR] The run ended unexpectedly.\n\n");
}
