// The association test inputs from literal presence files: re-coding, pattern numbering, the
// pattern and unitig files and the phenotype counter archives.
#include <gtest/gtest.h>
#include <cstdlib>
#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>
#include <unistd.h>
#include <boost/archive/text_oarchive.hpp>
#include <boost/serialization/vector.hpp>
#include "ChildRun.hpp"
#include "common/PhenoCounter.hpp"
#include "common/Utils.hpp"
#include "step1/bugwas_input.hpp"
#include "common/global.hpp"

namespace {

// The whole file, read with the project's own reader (a missing file ends the test run).
std::string readFile(const std::string& path) { return readFileAsString(path.c_str()); }

std::string archiveOf(const std::vector<PhenoCounter>& counters) {
  std::ostringstream text;
  {
    boost::archive::text_oarchive archive(text);
    archive << counters;
  }
  return text.str();
}

class BugwasInput : public ::testing::Test {
 protected:
  std::string step1, tmp;
  std::vector<Strain> strainList;

  void SetUp() override {
    char pattern[] = "/tmp/tovrin_bugwas_XXXXXX";
    step1 = mkdtemp(pattern);
    tmp = step1 + "/tmp";
    std::system(("mkdir -p '" + tmp + "'").c_str());
  }
  void TearDown() override {
    strains = nullptr;
    std::system(("rm -rf '" + step1 + "'").c_str());
  }

  // rows[j][i]: presence of unitig j in strain i; phenotypes: one per strain.
  void run(const std::vector<std::vector<int>>& rows, const std::vector<std::string>& phenotypes, int nbCores = 1) {
    strainList.clear();
    std::vector<std::string> files;
    for (size_t i = 0; i < phenotypes.size(); i++) {
      strainList.push_back({"s" + std::to_string(i), phenotypes[i], "/data/s" + std::to_string(i) + ".fa"});
      files.push_back(strainList.back().path);
      std::ofstream out(tmp + "/XU_strain_" + std::to_string(i));
      for (const std::vector<int>& row : rows) out << row[i] << " ";
    }
    strains = &strainList;
    generateBugwasInput(files, step1, tmp, (int)rows.size(), nbCores);
  }
  std::string file(const std::string& name) { return readFile(step1 + "/" + name); }
};

// Pattern ids follow the order of the re-coded rows, not the order in which they first appear.
TEST_F(BugwasInput, PatternsNumberedInLexicographicOrderOfTheRows) {
  run({{0, 1, 0}, {1, 0, 0}, {0, 0, 1}}, {"1", "0", "NA"});
  EXPECT_EQ(file("bugwas_input.id_phenotype"), "ID\tpheno\ns0\t1\ns1\t0\ns2\tNA\n");
  EXPECT_EQ(file("weight_correction"), "1\n1\n1\n");
  EXPECT_EQ(file("bugwas_input.all_rows.binary"), "ps s0 s1 s2\n0 0 1 0\n1 1 0 0\n2 0 0 1\n");
  EXPECT_EQ(file("bugwas_input.unique_rows.binary"), "ps s0 s1 s2\n0 0 0 1\n1 0 1 0\n2 1 0 0\n");
  EXPECT_EQ(file("bugwas_input.unique_rows_to_all_rows.binary"), "2 \n0 \n1 \n");
  EXPECT_EQ(file("gemma_input.pattern_to_nb_of_unitigs.binary"), "0 1\n1 1\n2 1\n");
  EXPECT_EQ(file("gemma_input.unitig_to_pattern.binary"), "2 0\n0 1\n1 2\n");
}

// A row with more 1s than 0s is inverted (-1); as many 1s as 0s is not; a row and its complement
// share a pattern; the counters count the strains that have the unitig, before re-coding.
TEST_F(BugwasInput, RecodingAndCounters) {
  run({{1, 1, 0, 0}, {1, 1, 1, 1}, {0, 0, 1, 1}, {1, 1, 1, 0}, {0, 0, 0, 1}}, {"1", "NA", "0.5", "2"});
  EXPECT_EQ(file("weight_correction"), "1\n-1\n1\n-1\n1\n");
  EXPECT_EQ(file("bugwas_input.all_rows.binary"),
            "ps s0 s1 s2 s3\n0 1 1 0 0\n1 0 0 0 0\n2 0 0 1 1\n3 0 0 0 1\n4 0 0 0 1\n");
  EXPECT_EQ(file("bugwas_input.unique_rows.binary"), "ps s0 s1 s2 s3\n0 0 0 0 0\n1 0 0 0 1\n2 0 0 1 1\n3 1 1 0 0\n");
  EXPECT_EQ(file("bugwas_input.unique_rows_to_all_rows.binary"), "1 \n3 4 \n2 \n0 \n");
  EXPECT_EQ(file("gemma_input.pattern_to_nb_of_unitigs.binary"), "0 1\n1 2\n2 1\n3 1\n");
  EXPECT_EQ(file("gemma_input.unitig_to_pattern.binary"), "1 0\n3 1\n4 1\n2 2\n0 3\n");

  std::vector<PhenoCounter> expected(5);
  const std::vector<std::vector<int>> present = {{0, 1}, {0, 1, 2, 3}, {2, 3}, {0, 1, 2}, {3}};
  for (size_t j = 0; j < present.size(); j++)
    for (int i : present[j]) expected[j].add(strainList[i].phenotype, 1);
  EXPECT_EQ(expected[1].phenotypes, (std::vector<double>{1, 0.5, 2}));
  EXPECT_EQ(expected[1].NA, 1);
  EXPECT_EQ(file("unitigs2PhenoCounter"), archiveOf(expected));
  PhenoCounter all;
  for (const Strain& s : strainList) all.add(s.phenotype, 1);
  std::ostringstream text;
  {
    boost::archive::text_oarchive archive(text);
    archive << all;
  }
  EXPECT_EQ(file("phenoCounter"), text.str());
}

TEST_F(BugwasInput, OneStrainMakesASinglePatternOfInvertedRows) {
  run({{1}, {1}, {1}}, {"1"});
  EXPECT_EQ(file("weight_correction"), "-1\n-1\n-1\n");
  EXPECT_EQ(file("bugwas_input.unique_rows.binary"), "ps s0\n0 0\n");
  EXPECT_EQ(file("bugwas_input.unique_rows_to_all_rows.binary"), "0 1 2 \n");
}

TEST_F(BugwasInput, NoUnitigs) {
  run({}, {"1", "0"});
  EXPECT_EQ(file("bugwas_input.all_rows.binary"), "ps s0 s1\n");
  EXPECT_EQ(file("bugwas_input.unique_rows.binary"), "ps s0 s1\n");
  for (const char* name : {"weight_correction", "bugwas_input.unique_rows_to_all_rows.binary",
                           "gemma_input.pattern_to_nb_of_unitigs.binary", "gemma_input.unitig_to_pattern.binary"})
    EXPECT_EQ(file(name), "") << name;
  EXPECT_EQ(file("unitigs2PhenoCounter"), archiveOf({}));
}

// Every file is checked at write and at close: one that cannot be written whole (here a link to
// /dev/full, which takes the open and fails every write) ends the run, naming it.
TEST_F(BugwasInput, FileThatCannotBeWrittenEndsTheRun) {
  const std::string start = "\n\n[Generating bugwas and gemma input]...\n";
  const std::string inputsDone = start + "[Generating bugwas and gemma input] - Done!\n[Generating unitigs2PhenoCounter...]\n";
  const std::pair<const char*, std::string> cases[] = {
      {"bugwas_input.id_phenotype", start},
      {"weight_correction", start},
      {"bugwas_input.all_rows.binary", start},
      {"bugwas_input.unique_rows_to_all_rows.binary", start},
      {"gemma_input.pattern_to_nb_of_unitigs.binary", start},
      {"gemma_input.unitig_to_pattern.binary", start},
      {"bugwas_input.unique_rows.binary", start},
      {"unitigs2PhenoCounter", inputsDone},
      {"phenoCounter", inputsDone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    const std::string path = step1 + "/" + c.first;
    std::remove(path.c_str());
    ASSERT_EQ(symlink("/dev/full", path.c_str()), 0);
    const ChildResult r = runInChild([&] { run({{0, 1}, {1, 1}}, {"1", "0"}); });
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, c.second + "\n\n[FATAL ERROR] Error writing file " + path + "\n\n");
    std::remove(path.c_str());
  }
}

// A presence file holds one integer per unitig; a missing or unreadable one means a damaged file,
// not an absence.
TEST_F(BugwasInput, DamagedPresenceFileEndsTheRun) {
  const std::string start = "\n\n[Generating bugwas and gemma input]...\n";
  const std::string advice = "; the file is damaged (was the disk full?). Run TOVRIN again into a new output folder.";
  const std::pair<const char*, std::string> cases[] = {
      {"1 0 ", "it holds 2 values, but graph.nodes holds 3 unitigs (one value per unitig is needed)"},
      {"", "it holds 0 values, but graph.nodes holds 3 unitigs (one value per unitig is needed)"},
      {"1 x 1 ", "value 2 is not a number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    const ChildResult r = runInChild([&] {
      strainList = {{"a", "1", "/a.fa"}, {"b", "0", "/b.fa"}};
      strains = &strainList;
      writeText(tmp + "/XU_strain_0", "0 1 1 ");
      writeText(tmp + "/XU_strain_1", c.first);
      generateBugwasInput({"/a.fa", "/b.fa"}, step1, tmp, 3);
    });
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, start + "\n\n[FATAL ERROR] Error reading " + tmp + "/XU_strain_1: " + c.second + advice + "\n\n");
  }
  EXPECT_EQ(readPresenceValues(tmp + "/XU_strain_0", 3), (std::vector<long>{0, 1, 1}));
}

// Many unitigs are handled in blocks by several execution units; the files are those of one unit.
TEST_F(BugwasInput, SameFilesWithSeveralExecutionUnits) {
  std::mt19937 rng(4);
  std::vector<std::vector<int>> rows(20000, std::vector<int>(7));
  for (auto& row : rows)
    for (int& v : row) v = rng() % 3 == 0;
  const std::vector<std::string> phenotypes = {"1", "0", "NA", "0.25", "1", "0", "3"};
  const char* names[] = {"weight_correction", "bugwas_input.all_rows.binary", "bugwas_input.unique_rows.binary",
                         "bugwas_input.unique_rows_to_all_rows.binary", "gemma_input.unitig_to_pattern.binary",
                         "unitigs2PhenoCounter"};
  run(rows, phenotypes, 1);
  std::vector<std::string> one;
  for (const char* name : names) one.push_back(file(name));
  run(rows, phenotypes, 4);
  for (size_t n = 0; n < one.size(); n++) EXPECT_EQ(file(names[n]), one[n]) << names[n];
  EXPECT_EQ(std::count(one[1].begin(), one[1].end(), '\n'), 20001);
}

}  // namespace
