// The text forms of the association test step: the R script's command line, the MAF argument, the
// sort of the statistics and the statistics box.
#include <gtest/gtest.h>
#include <sstream>
#include "AssociationTest.hpp"

TEST(MafArgument, DefaultStreamFormatting) {
  const std::pair<double, const char*> cases[] = {
      {0.01, "0.01"}, {0.05, "0.05"}, {0.000012, "1.2e-05"}, {0.0, "0"}, {0.1234567, "0.123457"}, {0.5, "0.5"}};
  for (const auto& c : cases) EXPECT_EQ(mafArgument(c.first), c.second) << c.first;
}

TEST(RScriptCommandLine, PiecesInOrderEachQuoted) {
  RScriptCall call{"Rscript", "/opt/t/TOVRIN_lib/", "/data/out/step1", "/opt/t/TOVRIN_lib//gemma.0.93b", 0.01, ""};
  EXPECT_EQ(rScriptCommandLine(call),
            "'Rscript' --vanilla '/opt/t/TOVRIN_lib//TOVRIN.R' '/opt/t/TOVRIN_lib/' '/data/out/step1' "
            "'/data/out/step1/bugwas_input.id_phenotype' bugwas_out '/opt/t/TOVRIN_lib//gemma.0.93b' '0.01' 2>&1");

  call.treePath = "/data/tree.nwk";
  call.maf = 0.000012;
  EXPECT_EQ(rScriptCommandLine(call),
            "'Rscript' --vanilla '/opt/t/TOVRIN_lib//TOVRIN.R' '/opt/t/TOVRIN_lib/' '/data/out/step1' "
            "'/data/out/step1/bugwas_input.id_phenotype' bugwas_out '/opt/t/TOVRIN_lib//gemma.0.93b' '1.2e-05' "
            "'/data/tree.nwk' 2>&1");
}

TEST(RScriptCommandLine, ShellCharactersStayInsideOneWord) {
  RScriptCall call{"/my R/Rscript", "/a b/it's $(x)/", "/o;ut/`s`/step1", "/g&g", 0.05, "/t \"q\".nwk"};
  EXPECT_EQ(rScriptCommandLine(call),
            "'/my R/Rscript' --vanilla '/a b/it'\\''s $(x)//TOVRIN.R' '/a b/it'\\''s $(x)/' '/o;ut/`s`/step1' "
            "'/o;ut/`s`/step1/bugwas_input.id_phenotype' bugwas_out '/g&g' '0.05' '/t \"q\".nwk' 2>&1");
}

namespace {
PatternFromStats record(int pattern, long double p, long double q) {
  PatternFromStats r{};
  r.pattern = pattern;
  r.pValue = p;
  r.qValue = q;
  r.waldStatistic = "1";
  return r;
}

std::vector<int> order(const std::vector<PatternFromStats>& records) {
  std::vector<int> ids;
  for (const PatternFromStats& r : records) ids.push_back(r.pattern);
  return ids;
}
}  // namespace

// p and q orders disagree here, so each key must really be the one used.
TEST(SortPatternStatistics, ByPOrByQ) {
  const std::vector<PatternFromStats> records = {record(0, 0.3L, 0.1L), record(1, 0.1L, 0.3L), record(2, 0.2L, 0.2L),
                                                 record(3, 1e-300L, 0.9L)};
  std::vector<PatternFromStats> byP = records;
  sortPatternStatistics(byP, 'p');
  EXPECT_EQ(order(byP), (std::vector<int>{3, 1, 2, 0}));
  std::vector<PatternFromStats> byQ = records;
  sortPatternStatistics(byQ, 'q');
  EXPECT_EQ(order(byQ), (std::vector<int>{0, 2, 1, 3}));
}

TEST(StatisticsBox, Literal) {
  const std::string rule(80, '#');
  for (std::size_t n : {std::size_t(0), std::size_t(20001)}) {
    std::ostringstream out;
    writeStatisticsBox(out, n);
    EXPECT_EQ(out.str(), rule + "\nStats: \nTotal number of patterns: " + std::to_string(n) + "\n" + rule + "\n");
  }
}

// The R script runs inside step2: program paths relative to the run's folder must still name the
// same programs there, while bare names keep going through the search path.
TEST(ProgramPathFrom, RelativePathsWithASlashBecomeAbsolute) {
  struct Case { const char* program; const char* expected; };
  const Case cases[] = {
      {"Rscript", "Rscript"},
      {"/usr/bin/Rscript", "/usr/bin/Rscript"},
      {"tools/gemma", "/work/run/tools/gemma"},
      {"./gemma", "/work/run/./gemma"},
      {"../bin/gemma x", "/work/run/../bin/gemma x"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(programPathFrom(c.program, "/work/run"), c.expected) << c.program;
}
