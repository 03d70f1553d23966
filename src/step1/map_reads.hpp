#pragma once
#include <gatb/gatb_core.hpp>

// A step tool: parses the shared option table, then runs its step in execute().
class map_reads : public gatb::core::tools::misc::impl::Tool {
 public:
  map_reads();
  // Ends the process with status 1 when the library yields no result (help, version, bad options).
  gatb::core::tools::misc::IProperties* run(int argc, char* argv[]) override;
  void execute() override;
};
