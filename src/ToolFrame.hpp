#pragma once
// The frame shared by the four step tools: run() ends the process with status 1 when the library's
// Tool::run yields nothing (help, version request or a malformed command line).
#include <cstddef>
#include <functional>
#include <string>
#include <vector>
#include <gatb/gatb_core.hpp>

// Parses the command line with the library's Tool::run (which then calls execute()) and returns the
// tool's output properties; ends the process with status 1 when the library yields nothing.
// A "-nb-cores" value below 1 is replaced by the machine's number of cores before the library sees
// it: the library builds its dispatcher from the raw value, and a negative one breaks the dispatcher.
gatb::core::tools::misc::IProperties* runToolOrExit(gatb::core::tools::misc::impl::Tool& tool, int argc,
                                                    char* argv[]);

// The arguments (program name included) with every "-nb-cores" value that reads as an integer below 1
// (as the library reads it: leading digits, else 0) replaced by `nbCores`. Arguments are walked as the
// tool's parser walks them, so a "-nb-cores" that is itself the value of another option is left alone.
std::vector<std::string> resolveNbCores(gatb::core::tools::misc::IOptionsParser* parser, int argc, char* argv[],
                                        std::size_t nbCores);

// Runs the steps and turns an error that escapes them into the end of the run: the library's Exception
// is printed on standard error as "EXCEPTION: <message>" and gives 1; any other standard exception ends
// the run through fatalError with its text. Returns 0 when the steps end normally.
int runReportingErrors(const std::function<void()>& steps);
