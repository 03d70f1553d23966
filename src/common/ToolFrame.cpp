// The step tools' run(): the library parses and executes; here only the "-nb-cores" value is settled.
#include "common/ToolFrame.hpp"
#include <exception>
#include <iostream>
#include "common/Utils.hpp"
#include "common/global.hpp"

using gatb::core::tools::misc::IOptionsParser;
using gatb::core::tools::misc::IProperties;
using gatb::core::tools::misc::impl::OptionOneParam;
using gatb::core::tools::misc::impl::Tool;

NbCoresValues resolveNbCores(IOptionsParser* parser, int argc, char* argv[], std::size_t machineCores) {
  NbCoresValues result;
  result.args.assign(argv, argv + argc);
  std::vector<std::string>& args = result.args;
  const std::string all = std::to_string(machineCores);
  for (std::size_t i = 1; i < args.size(); ++i) {
    // Only one-value options take the next argument (the library's and ours are all of this kind).
    OptionOneParam* option = dynamic_cast<OptionOneParam*>(parser->getParser(args[i]));
    if (option == nullptr || i + 1 >= args.size()) continue;
    ++i;  // the option's value, whatever it looks like
    if (option->getName() != STR_NBCORES) continue;
    long long n;
    if (!readWholeInteger(args[i], n)) {
      result.notIntegers.push_back(args[i]);
      args[i] = "1";
    } else if (n < 1) {
      args[i] = all;
    } else if (static_cast<unsigned long long>(n) > machineCores) {
      result.aboveCores.push_back(args[i]);
      args[i] = all;
    }
  }
  return result;
}

namespace {

NbCoresValues& lastValues() {
  static NbCoresValues values;
  return values;
}

}  // namespace

const NbCoresValues& lastNbCoresValues() { return lastValues(); }

IProperties* runToolOrExit(Tool& tool, int argc, char* argv[]) {
  lastValues() = resolveNbCores(tool.getParser(), argc, argv, gatb::core::system::impl::System::info().getNbCores());
  std::vector<std::string> args = lastValues().args;
  std::vector<char*> pointers;
  for (std::string& a : args) pointers.push_back(&a[0]);
  pointers.push_back(nullptr);
  IProperties* result = tool.Tool::run(static_cast<int>(args.size()), pointers.data());
  if (result == nullptr) endProcessNow(1);
  return result;
}

int runReportingErrors(const std::function<void()>& steps) {
  try {
    steps();
  } catch (const gatb::core::system::Exception& e) {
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
  std::string message = "The run ended unexpectedly.";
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
