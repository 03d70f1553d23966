// The step tools' run(): the library parses and executes; here an option given twice is refused and
// the "-nb-cores" value is settled.
#include "common/ToolFrame.hpp"
#include <algorithm>
#include <exception>
#include <iostream>
#include "common/MemoryLimit.hpp"
#include "common/Utils.hpp"
#include "common/global.hpp"

using gatb::core::tools::misc::IOptionsParser;
using gatb::core::tools::misc::IProperties;
using gatb::core::tools::misc::impl::Option;
using gatb::core::tools::misc::impl::OptionOneParam;
using gatb::core::tools::misc::impl::Tool;

// The index jumps past each value taken: when the parser has a one-value option -k, the arguments
// {tool, -k, -k, 31} give one occurrence with valueIndex 2, and 31 is then looked up and skipped
// unless it names an option.
std::vector<OptionOccurrence> optionOccurrences(IOptionsParser* parser, const std::vector<std::string>& args) {
  std::vector<OptionOccurrence> occurrences;
  for (std::size_t i = 1; i < args.size(); ++i) {
    Option* option = dynamic_cast<Option*>(parser->getParser(args[i]));
    if (option == nullptr) continue;
    // Index 0 holds the program name, so no value can sit there and the default valueIndex of 0 is
    // free to mean none.
    OptionOccurrence occurrence{option->getName()};
    // Only one-value options take the next argument (the library's and ours are all of this kind).
    if (dynamic_cast<OptionOneParam*>(option) != nullptr && i + 1 < args.size()) occurrence.valueIndex = ++i;
    occurrences.push_back(occurrence);
  }
  return occurrences;
}

std::string repeatedOptionMessage(IOptionsParser* parser, const std::vector<std::string>& args) {
  const std::vector<OptionOccurrence> occurrences = optionOccurrences(parser, args);
  for (const OptionOccurrence& o : occurrences)
    if (o.name == "-help" || o.name == "-version") return "";
  for (std::size_t i = 0; i < occurrences.size(); ++i) {
    const std::string& name = occurrences[i].name;
    std::size_t times = 0;
    std::string values;
    // A flag given twice leaves values empty, which drops the parentheses from the message.
    for (const OptionOccurrence& o : occurrences) {
      if (o.name != name) continue;
      ++times;
      if (o.valueIndex != 0) values += (values.empty() ? "'" : ", '") + args[o.valueIndex] + "'";
    }
    if (times < 2) continue;
    return "Error on " + name + " parameter: it is given " + std::to_string(times) + " times" +
           (values.empty() ? "" : " (" + values + ")") + ". Give " + name + " once.";
  }
  return "";
}

NbCoresValues resolveNbCores(IOptionsParser* parser, int argc, char* argv[], std::size_t machineCores) {
  NbCoresValues result;
  result.args.assign(argv, argv + argc);
  std::vector<std::string>& args = result.args;
  const std::string all = std::to_string(machineCores);
  // With 8 cores, "0" becomes "8", "16" becomes "8" and is listed in aboveCores, "4x" becomes "1"
  // and is listed in notIntegers, and "4" stays.
  for (const OptionOccurrence& o : optionOccurrences(parser, args)) {
    // A -nb-cores given last has valueIndex 0; without this test the program name in args[0] would
    // be overwritten.
    if (o.name != STR_NBCORES || o.valueIndex == 0) continue;
    std::string& value = args[o.valueIndex];
    long long n;
    // Tested first because n is set only on success; the test for n < 1 must likewise precede the
    // cast, which would make -1 a huge number.
    if (!readWholeInteger(value, n)) {
      result.notIntegers.push_back(value);
      value = "1";
    } else if (n < 1) {
      value = all;
    } else if (static_cast<unsigned long long>(n) > machineCores) {
      result.aboveCores.push_back(value);
      value = all;
    }
  }
  return result;
}

namespace {

NbCoresValues& lastValues() {
  static NbCoresValues values;
  return values;
}

std::vector<std::string>& lastOptionNames() {
  static std::vector<std::string> names;
  return names;
}

}  // namespace

const NbCoresValues& lastNbCoresValues() { return lastValues(); }

bool givenOnCommandLine(const std::string& option) {
  const std::vector<std::string>& names = lastOptionNames();
  return std::find(names.begin(), names.end(), option) != names.end();
}

IProperties* runToolOrExit(Tool& tool, int argc, char* argv[]) {
  const std::vector<std::string> given(argv, argv + argc);
  const std::string repeated = repeatedOptionMessage(tool.getParser(), given);
  if (!repeated.empty()) fatalError(repeated);
  // The list outlives the call, so a second run in the same process must not add to the first
  // one's names.
  lastOptionNames().clear();
  for (const OptionOccurrence& o : optionOccurrences(tool.getParser(), given)) lastOptionNames().push_back(o.name);
  lastValues() = resolveNbCores(tool.getParser(), argc, argv, gatb::core::system::impl::System::info().getNbCores());
  // A copy: the library gets writable pointers into these strings, and the record kept in
  // lastValues() must not change with them. Nothing may resize args once the pointers are taken.
  std::vector<std::string> args = lastValues().args;
  std::vector<char*> pointers;
  for (std::string& a : args) pointers.push_back(&a[0]);
  pointers.push_back(nullptr);
  // The qualified call runs the library's own run() even when the tool overrides it, so an
  // override that calls runToolOrExit does not call itself without end.
  IProperties* result = tool.Tool::run(static_cast<int>(args.size()), pointers.data());
  if (result == nullptr) endProcessNow(1);
  return result;
}

int runReportingErrors(const std::function<void()>& steps) {
  // std::bad_alloc is itself a std::exception, so its handler has to stand before the general one.
  try {
    steps();
  } catch (const std::bad_alloc&) {
    endRunOutOfMemory();
  } catch (const gatb::core::system::Exception& e) {
    if (isOutOfMemoryText(e.getMessage())) endRunOutOfMemory();
    if (!fatalErrorCause().empty()) fatalError(e.getMessage());  // told as its cause
    std::cerr << "EXCEPTION: " << e.getMessage() << std::endl;
    endProcessNow(1);
  } catch (const std::exception& e) {
    fatalError(e.what());
  }
  return 0;
}

namespace {

[[noreturn]] void terminateThroughFatalError() {
  // Checked before any text is made: when memory has run out, making one fails too.
  if (exceptionInFlightIsOutOfMemory()) endRunOutOfMemory();
  std::string message = "The run ended unexpectedly.";
  // Null when std::terminate is called with no exception in flight; the default message then
  // stands. Rethrowing inside the try is how the exception's type is found again.
  if (const std::exception_ptr error = std::current_exception()) {
    try {
      std::rethrow_exception(error);
    } catch (const gatb::core::system::Exception& e) {
      message = e.getMessage();
    } catch (const std::exception& e) {
      message = e.what();
    } catch (...) {
    }
  }
  fatalError(message);
}

}  // namespace

void routeTerminateThroughFatalError() { std::set_terminate(terminateThroughFatalError); }
