// The strains file: rows kept, dropped or refused, and the messages.
#include <gtest/gtest.h>
#include <unistd.h>
#include "ChildRun.hpp"
#include "Utils.hpp"
#include "global.hpp"

namespace {

struct StrainsRun {
  int exitCode;
  std::string strainsListed;  // "id|phenotype|path" lines of the resulting list, or "unset"
  std::string err;
};

// Runs checkStrainsFile in a child whose working folder is `dir`, on a file holding `content`.
StrainsRun check(const ScratchDir& dir, const std::string& content, bool withKeepNA) {
  writeText(dir / "strains.txt", content);
  ChildResult r = runInChild([&] {
    if (chdir(dir.path().c_str()) != 0) _exit(3);
    keepNA = withKeepNA;
    strains = nullptr;
    checkStrainsFile("strains.txt");
    if (strains == nullptr) {
      std::cout << "unset";
      return;
    }
    for (const Strain& s : *strains) std::cout << s.id << '|' << s.phenotype << '|' << s.path << '\n';
  });
  return {r.exitCode, r.out, r.err};
}

std::string fatal(const std::string& message) { return "\n\n[FATAL ERROR] " + message + "\n\n"; }

}  // namespace

TEST(StrainsFile, KeepsValidRowsInFileOrder) {
  ScratchDir dir;
  createFolder(dir / "seq");
  writeText(dir / "seq/a.fa", ">a\nACGT\n");
  writeText(dir / "seq/b.fa", ">b\nACGT\n");
  boost::filesystem::create_symlink("seq/b.fa", dir / "link.fa");
  const std::string real = boost::filesystem::canonical(dir.path()).string();
  const std::string a = real + "/seq/a.fa", b = real + "/seq/b.fa";
  struct Case {
    const char* what;
    std::string content;
    bool keepNA;
    std::string listed, err;
  } cases[] = {
      {"only a header", "ID Pheno Path\n", false, "", ""},
      {"empty file", "", false, "", ""},
      {"the first line is always the header", "A 1 seq/a.fa\nB 0 seq/b.fa\n", false, "B|0|" + b + "\n", ""},
      {"relative, dotted and linked paths become canonical; extra columns and empty lines are ignored",
       "h\n\nA\t1x\t./seq/../seq/a.fa\textra col\n\nB 0.5 link.fa\n", false,
       "A|1x|" + a + "\nB|0.5|" + b + "\n", ""},
      {"carriage-return line ends", "h\r\nA 1 seq/a.fa\r\nB 0 seq/b.fa\r\n", false,
       "A|1|" + a + "\nB|0|" + b + "\n", ""},
      {"NA rows dropped with a warning",
       "h\nA NA seq/a.fa\nB 2 seq/b.fa\nC NA seq/b.fa", false, "B|2|" + b + "\n",
       "[WARNING] Skipping strain A because its phenotype is NA and -keepNA is not set.\n"
       "[WARNING] Skipping strain C because its phenotype is NA and -keepNA is not set.\n"},
      {"NA rows kept in place with -keepNA", "h\nA NA seq/a.fa\nB 2 seq/b.fa\n", true,
       "A|NA|" + a + "\nB|2|" + b + "\n", ""},
  };
  for (const Case& c : cases) {
    StrainsRun r = check(dir, c.content, c.keepNA);
    EXPECT_EQ(r.exitCode, 0) << c.what;
    EXPECT_EQ(r.strainsListed, c.listed) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
  }
}

TEST(StrainsFile, RefusesTheFirstBadRow) {
  ScratchDir dir;
  writeText(dir / "a.fa", ">a\nACGT\n");
  const std::string phenotypeMessage = " . The only allowed values for phenotypes are real numbers or NA.\n";
  struct Case {
    const char* what;
    std::string content, err;
  } cases[] = {
      {"repeated id", "h\nA 1 a.fa\nA 2 a.fa\n", fatal("Duplicated IDs in strains.txt: A\n")},
      {"repeated id of a dropped NA row", "h\nA NA a.fa\nA 2 a.fa\n",
       "[WARNING] Skipping strain A because its phenotype is NA and -keepNA is not set.\n" +
           fatal("Duplicated IDs in strains.txt: A\n")},
      {"repeated id reported before a bad phenotype", "h\nA 1 a.fa\nA bad a.fa\n",
       fatal("Duplicated IDs in strains.txt: A\n")},
      {"ids compare with case", "h\nA 1 a.fa\na bad a.fa\n", fatal("Phenotype not allowed: bad" + phenotypeMessage)},
      {"na is not NA", "h\nA na a.fa\n", fatal("Phenotype not allowed: na" + phenotypeMessage)},
      {"Na is not NA", "h\nA Na a.fa\n", fatal("Phenotype not allowed: Na" + phenotypeMessage)},
      {"a line of blanks", "h\nA 1 a.fa\n   \n", fatal("Phenotype not allowed: " + phenotypeMessage)},
      {"a lone carriage return", "h\r\nA 1 a.fa\r\n\r\n", fatal("Phenotype not allowed: " + phenotypeMessage)},
      {"missing sequence file", "h\nA 1 nothere.fa\n", fatal("Error opening file nothere.fa")},
      {"missing sequence file of an NA row", "h\nA NA nothere.fa\n", fatal("Error opening file nothere.fa")},
      {"no path column", "h\nA 1\n", fatal("Error opening file ")},
  };
  for (const Case& c : cases) {
    StrainsRun r = check(dir, c.content, false);
    EXPECT_EQ(r.exitCode, 1) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
  }
}

TEST(StrainsFile, RefusesPhenotypesThatTheCountersCannotReadBack) {
  ScratchDir dir;
  writeText(dir / "a.fa", ">a\nACGT\n");
  for (const std::string value : {"nan", "NaN", "inf", "-Infinity"}) {
    StrainsRun r = check(dir, "h\nA 1 a.fa\nS7 " + value + " a.fa\n", false);
    EXPECT_EQ(r.exitCode, 1) << value;
    EXPECT_EQ(r.err, fatal("Phenotype not allowed: " + value +
                           " (strain S7 in strains.txt). Phenotypes must be finite real numbers: replace it by a "
                           "finite number, or by NA if the phenotype of this strain is unknown.\n"));
  }
}

TEST(StrainsFile, AMissingStrainsFileEndsTheRun) {
  ChildResult r = runInChild([] { checkStrainsFile("/nonexistent/strains.txt"); });
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, fatal("Error opening file /nonexistent/strains.txt"));
}
