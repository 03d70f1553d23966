#pragma once
// The frame shared by the four step tools: run() ends the process with status 1 when the library's
// Tool::run yields nothing (help, version request or a malformed command line).
#include <cstddef>
#include <functional>
#include <string>
#include <vector>
#include <gatb/gatb_core.hpp>

// Parses the command line with the library's Tool::run (which then calls execute()) and returns the
// tool's output properties; ends the process with status 1 when the library yields nothing, and
// through fatalError when an option is given more than once (repeatedOptionMessage).
// The "-nb-cores" values are settled first (resolveNbCores), since the library builds its dispatcher
// from the raw value: a negative one breaks the dispatcher, a huge one makes the library allocate
// until the machine runs out of memory.
gatb::core::tools::misc::IProperties* runToolOrExit(gatb::core::tools::misc::impl::Tool& tool, int argc,
                                                    char* argv[]);

// The "-nb-cores" values of a command line and what the library is given in their place.
struct NbCoresValues {
  std::vector<std::string> args;         // the arguments (program name included) handed to the library
  std::vector<std::string> notIntegers;  // given values that are not wholly an integer (handed on as 1)
  std::vector<std::string> aboveCores;   // given values above the machine's cores (handed on as its cores)
};

// Walks the arguments as the tool's parser walks them, so that a "-nb-cores" that is itself the value
// of another option is left alone. A value below 1 becomes `machineCores`, as does a value above it;
// a value that is not wholly an integer becomes 1 and is listed, so that the Step-1 check can end
// the run naming it (the library would read it as 0, that is all cores).
NbCoresValues resolveNbCores(gatb::core::tools::misc::IOptionsParser* parser, int argc, char* argv[],
                             std::size_t machineCores);

// One option of a command line as the tool's parser reads it: its name and, for an option that takes
// a value, the index of that value in the arguments (0 for a flag, or a value option given last
// without its value).
struct OptionOccurrence {
  std::string name;
  std::size_t valueIndex = 0;
};

// The options of `args` (program name first) in command-line order. Only the options of `parser`
// count; the value of a one-value option is never an option itself, whatever it looks like.
std::vector<OptionOccurrence> optionOccurrences(gatb::core::tools::misc::IOptionsParser* parser,
                                                const std::vector<std::string>& args);

// The message that refuses a command line giving an option more than once (the library would use the
// first value and list them all in the report), naming the first such option and its values, e.g.
// "Error on -k parameter: it is given 2 times ('21', '31'). Give -k once."; empty when every option
// is given once, or when "-help" or "-version" is given (the library answers those first).
std::string repeatedOptionMessage(gatb::core::tools::misc::IOptionsParser* parser,
                                  const std::vector<std::string>& args);

// Whether the last command line of runToolOrExit gives `option` itself (the library's parsed input
// holds every option that has a default, given or not).
bool givenOnCommandLine(const std::string& option);

// What runToolOrExit made of the "-nb-cores" values of its last command line (empty lists before
// the first call).
const NbCoresValues& lastNbCoresValues();

// Runs the steps. Returns 0 when they end normally. An error that escapes them ends the run: memory
// that ran out (std::bad_alloc, or a library Exception that tells it) through fatalError with
// outOfMemoryMessage (MemoryLimit.hpp); else the library's Exception is printed on standard error as
// "EXCEPTION: <message>" (through fatalError when a cause is set, see setFatalErrorCause, and gives
// a text) and the process ends with status 1; any other standard exception ends the run through
// fatalError with its text. Either
// way the process ends without running the exit handlers (endProcessNow), so a failed run ends
// with its status and never with a signal from the libraries' clean-up.
int runReportingErrors(const std::function<void()>& steps);

// Makes std::terminate end the run through fatalError with the text of the exception in flight (or
// outOfMemoryMessage when it tells that memory ran out),
// instead of aborting with a signal: the library's dispatcher, for one, ends the process that way
// when a standard exception leaves one of its worker threads.
void routeTerminateThroughFatalError();
