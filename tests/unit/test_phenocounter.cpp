// Phenotype counters and their text archives.
#include <gtest/gtest.h>
#include <boost/archive/text_oarchive.hpp>
#include <boost/serialization/vector.hpp>
#include <sstream>
#include "ChildRun.hpp"
#include "common/CounterArchive.hpp"
#include "common/PhenoCounter.hpp"
#include "common/Step1Files.hpp"
#include "common/Utils.hpp"

TEST(PhenoCounter, AddsValuesOrNA) {
  // A number at the start is enough, so "1x" counts as 1.0. NA is known in either case of letters.
  // Text without a number, such as "x", adds neither a value nor an NA, whatever the count, and a
  // count of 0 adds nothing.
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
    // A new counter for each case, because add() adds to what the counter already holds.
    PhenoCounter counter;
    counter.add(c.phenotype, c.count);
    EXPECT_EQ(counter.phenotypes, c.values) << c.phenotype << " x" << c.count;
    EXPECT_EQ(counter.NA, c.na) << c.phenotype << " x" << c.count;
  }
}

TEST(PhenoCounter, CounterOfAllStrainsIsATextArchive) {
  ScratchDir dir;
  // The archive is compared byte by byte, since the file is read again by a later reader. Values
  // are written with 17 digits after the point, which is why 0.1 appears as
  // 1.00000000000000006e-01; the last number of the line is the count of NA.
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
    // The id and the path are the same for all strains, as only the phenotype goes into the
    // counter.
    for (const std::string& p : c.phenotypes) strains.push_back(Strain{"id", p, "/x.fa"});
    Strain::createPhenotypeCounter(dir / "phenoCounter", strains);
    EXPECT_EQ(readText(dir / "phenoCounter"), c.archive);
  }
}

TEST(PhenoCounter, ArchivesReadBackExactly) {
  std::vector<PhenoCounter> counters(3);
  // 0.1 has no exact binary form, and 6.02214076e23 and 1e-300 need large exponents, so digits
  // lost in the text would show.
  counters[0].add("0.1", 2);
  counters[0].add("NA", 1);
  counters[1].add("6.02214076e23", 1);
  counters[1].add("1e-300", 1);
  counters[1].add("-2", 1);
  // "x" leaves this counter empty, so an empty one between the archive's others must also read
  // back.
  counters[2].add("x", 7);
  std::stringstream text;
  {
    // The inner block ends the archive's life before the text is read. Its destructor writes the
    // final line end, without which the reader would take the archive for cut.
    boost::archive::text_oarchive out(text);
    out << counters;
  }
  const std::vector<PhenoCounter> back = readCounters(text, "unitigs2PhenoCounter");
  ASSERT_EQ(back.size(), counters.size());
  for (std::size_t i = 0; i < counters.size(); ++i) {
    EXPECT_EQ(back[i].phenotypes, counters[i].phenotypes) << i;
    EXPECT_EQ(back[i].NA, counters[i].NA) << i;
  }
}

TEST(PhenoCounter, ADamagedArchiveIsNamedWithWhatIsWrong) {
  // Two counters: the first holds the value 1.0 and no NA, the second no value and 3 NA. The cases
  // below are damaged forms of this text or short texts of their own.
  const std::string vector = "22 serialization::archive 18 0 0 2 0 0 0 1 0 1.00000000000000000e+00 0 0 0 3\n";
  const std::string single = "22 serialization::archive 18 0 0 1 0 1.00000000000000000e+00 2\n";
  {
    // Reads both texts undamaged first, so the errors below come from the damage and not from the
    // texts themselves.
    std::istringstream in(vector);
    const std::vector<PhenoCounter> counters = readCounters(in, "u2pc");
    ASSERT_EQ(counters.size(), 2u);
    EXPECT_EQ(counters[0].phenotypes, std::vector<double>{1.0});
    EXPECT_EQ(counters[1].NA, 3);
    std::istringstream one(single);
    EXPECT_EQ(readCounter(one, "pc").NA, 2);
  }
  const std::string fault = "Error reading step1/u2pc: ";
  const std::string end = ", so it is not a whole phenotype counter archive." + std::string(STEP_FILES_MISMATCH_ADVICE);
  // "Cut in half" gets a line end added, otherwise the check for that would answer first. "Cut at
  // its last byte" lacks nothing but the line end: all its numbers can be read, yet the last one
  // might have had more digits.
  struct Case {
    std::string name, text, message;
  } cases[] = {
      {"cut in half", vector.substr(0, vector.size() / 2) + "\n",
       fault + "it ends early or holds a token that is not a number" + end},
      {"cut at its last byte", vector.substr(0, vector.size() - 1),
       fault + "its last line has no line end (the file is cut)" + end},
      {"empty", "", fault + "it is empty" + end},
      {"a token that is not a number", "22 serialization::archive 18 0 0 2 0 0 0 1 0 x 0 0 0 3\n",
       fault + "it ends early or holds a token that is not a number" + end},
      {"another signature", "22 serialization::orchive 18 0 0 0 0\n",
       fault + "it does not begin with the signature of a Boost text archive" + end},
      {"a newer archive version", "22 serialization::archive 99 0 0 0 0\n",
       fault + "it was written by a newer version of the Boost serialization library than this TOVRIN reads" + end},
      {"text after the archive", vector + "0\n", fault + "text follows the end of the archive" + end},
  };
  // These readers throw InputFileError rather than end the process, so no child is needed.
  for (const Case& c : cases) {
    std::istringstream in(c.text);
    try {
      readCounters(in, "step1/u2pc");
      // Reached only if no exception was thrown; without it a damaged archive that reads without
      // complaint would pass the test.
      ADD_FAILURE() << c.name << ": no error";
    } catch (const InputFileError& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.name;
    }
  }
  // The first 40 characters end inside the value, at "1.0". That still reads as a number, so what
  // is missing is the count of NA after it.
  std::istringstream cut(single.substr(0, 40) + "\n");
  try {
    readCounter(cut, "step1/pc");
    ADD_FAILURE() << "cut phenoCounter: no error";
  } catch (const InputFileError& e) {
    EXPECT_EQ(std::string(e.what()), "Error reading step1/pc: it ends early or holds a token that is not a number" + end);
  }
}

TEST(PhenoCounter, AnUnwritableCounterFileEndsTheRun) {
  // Even with no strains the file has to be opened, since an empty counter is an archive too.
  ChildResult r = runInChild([] { Strain::createPhenotypeCounter("/nonexistent/phenoCounter", {}); });
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "\n\n[FATAL ERROR] Error opening file /nonexistent/phenoCounter: No such file or directory\n\n");
  // A full disk must not leave a cut archive behind a run that goes on.
  r = runInChild([] { Strain::createPhenotypeCounter("/dev/full", {Strain{"a", "1", "/a.fa"}}); });
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "\n\n[FATAL ERROR] Error writing file /dev/full\n\n");
}
