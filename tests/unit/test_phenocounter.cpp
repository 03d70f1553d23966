// Phenotype counters and their text archives.
#include <gtest/gtest.h>
#include <boost/archive/text_iarchive.hpp>
#include <boost/archive/text_oarchive.hpp>
#include <boost/serialization/vector.hpp>
#include <sstream>
#include "ChildRun.hpp"
#include "common/PhenoCounter.hpp"
#include "common/Utils.hpp"

TEST(PhenoCounter, AddsValuesOrNA) {
  struct Case {
    std::string phenotype;
    int count;
    std::vector<double> values;
    int na;
  } cases[] = {
      {"NA", 1, {}, 1},       {"2.5", 3, {2.5, 2.5, 2.5}}, {"2.5", 0, {}, 0}, {"x", 0, {}, 0},
      {"1x", 1, {1.0}, 0},    {"na", 2, {}, 2},            {"-0.25", 1, {-0.25}, 0},
  };
  for (const Case& c : cases) {
    PhenoCounter counter;
    counter.add(c.phenotype, c.count);
    EXPECT_EQ(counter.phenotypes, c.values) << c.phenotype << " x" << c.count;
    EXPECT_EQ(counter.NA, c.na) << c.phenotype << " x" << c.count;
  }
}

TEST(PhenoCounter, CounterOfAllStrainsIsATextArchive) {
  ScratchDir dir;
  struct Case {
    std::vector<std::string> phenotypes;
    std::string archive;
  } cases[] = {
      {{"0", "1", "NA", "1"},
       "22 serialization::archive 18 0 0 3 0 0.00000000000000000e+00 1.00000000000000000e+00 "
       "1.00000000000000000e+00 1\n"},
      {{}, "22 serialization::archive 18 0 0 0 0 0\n"},
      {{"NA", "NA", "NA"}, "22 serialization::archive 18 0 0 0 0 3\n"},
      {{"0.1", "-1", "1.5"},
       "22 serialization::archive 18 0 0 3 0 1.00000000000000006e-01 -1.00000000000000000e+00 "
       "1.50000000000000000e+00 0\n"},
  };
  for (const Case& c : cases) {
    std::vector<Strain> strains;
    for (const std::string& p : c.phenotypes) strains.push_back(Strain{"id", p, "/x.fa"});
    Strain::createPhenotypeCounter(dir / "phenoCounter", strains);
    EXPECT_EQ(readText(dir / "phenoCounter"), c.archive);
  }
}

TEST(PhenoCounter, ArchivesReadBackExactly) {
  std::vector<PhenoCounter> counters(3);
  counters[0].add("0.1", 2);
  counters[0].add("NA", 1);
  counters[1].add("6.02214076e23", 1);
  counters[1].add("1e-300", 1);
  counters[1].add("-2", 1);
  counters[2].add("x", 7);
  std::stringstream text;
  {
    boost::archive::text_oarchive out(text);
    out << counters;
  }
  std::vector<PhenoCounter> back;
  {
    boost::archive::text_iarchive in(text);
    in >> back;
  }
  ASSERT_EQ(back.size(), counters.size());
  for (std::size_t i = 0; i < counters.size(); ++i) {
    EXPECT_EQ(back[i].phenotypes, counters[i].phenotypes) << i;
    EXPECT_EQ(back[i].NA, counters[i].NA) << i;
  }
}

TEST(PhenoCounter, AnUnwritableCounterFileEndsTheRun) {
  ChildResult r = runInChild([] { Strain::createPhenotypeCounter("/nonexistent/phenoCounter", {}); });
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "\n\n[FATAL ERROR] Error opening file /nonexistent/phenoCounter\n\n");
  // A full disk must not leave a cut archive behind a run that goes on.
  r = runInChild([] { Strain::createPhenotypeCounter("/dev/full", {Strain{"a", "1", "/a.fa"}}); });
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "\n\n[FATAL ERROR] Error writing file /dev/full\n\n");
}
