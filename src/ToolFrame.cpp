// The step tools' run(): the library parses and executes; here only the "-nb-cores" value is settled.
#include "ToolFrame.hpp"
#include <cstdlib>
#include <exception>
#include <iostream>
#include "Utils.hpp"
#include "global.hpp"

using gatb::core::tools::misc::IOptionsParser;
using gatb::core::tools::misc::IProperties;
using gatb::core::tools::misc::impl::OptionOneParam;
using gatb::core::tools::misc::impl::Tool;

std::vector<std::string> resolveNbCores(IOptionsParser* parser, int argc, char* argv[], std::size_t nbCores) {
  std::vector<std::string> args(argv, argv + argc);
  for (std::size_t i = 1; i < args.size(); ++i) {
    // Only one-value options take the next argument (the library's and ours are all of this kind).
    OptionOneParam* option = dynamic_cast<OptionOneParam*>(parser->getParser(args[i]));
    if (option == nullptr || i + 1 >= args.size()) continue;
    ++i;  // the option's value, whatever it looks like
    if (option->getName() == STR_NBCORES && std::atol(args[i].c_str()) < 1) args[i] = std::to_string(nbCores);
  }
  return args;
}

IProperties* runToolOrExit(Tool& tool, int argc, char* argv[]) {
  std::vector<std::string> args =
      resolveNbCores(tool.getParser(), argc, argv, gatb::core::system::impl::System::info().getNbCores());
  std::vector<char*> pointers;
  for (std::string& a : args) pointers.push_back(&a[0]);
  pointers.push_back(nullptr);
  IProperties* result = tool.Tool::run(static_cast<int>(args.size()), pointers.data());
  if (result == nullptr) std::exit(1);
  return result;
}

int runReportingErrors(const std::function<void()>& steps) {
  try {
    steps();
  } catch (const gatb::core::system::Exception& e) {
    std::cerr << "EXCEPTION: " << e.getMessage() << std::endl;
    return 1;
  } catch (const std::exception& e) {
    fatalError(e.what());
  }
  return 0;
}
