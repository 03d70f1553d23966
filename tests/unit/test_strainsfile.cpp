// The strains file: rows kept, dropped or refused, and the messages.
#include <gtest/gtest.h>
#include <unistd.h>
#include "ChildRun.hpp"
#include "common/Utils.hpp"
#include "common/global.hpp"

namespace {

// The fields stand in the order in which check() fills them from the child's exit code, stdout and
// stderr.
struct StrainsRun {
  int exitCode;
  std::string strainsListed;  // "id|phenotype|path" lines of the resulting list, or "unset"
  std::string err;
};

// Runs checkStrainsFile in a child whose working folder is `dir`, on a file holding `content`.
StrainsRun check(const ScratchDir& dir, const std::string& content, bool withKeepNA) {
  writeText(dir / "strains.txt", content);
  // checkStrainsFile may end the process and works on the globals keepNA and strains, so it runs
  // in a child. The working folder and the globals of the test process stay as they were, and no
  // case can affect the next.
  ChildResult r = runInChild([&] {
    // Exit code 3 sets a failed setup apart from a refused strains file, which gives 1.
    if (chdir(dir.path().c_str()) != 0) _exit(3);
    keepNA = withKeepNA;
    // Cleared first so that a list found afterwards was made by this call; otherwise "unset" is
    // printed.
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
  // The name is a single Latin-1 byte before the ending, which is not valid UTF-8. It has to pass
  // from the strains file to the listed path byte by byte.
  writeText(dir / "seq/\xe9.fa", ">c\nACGT\n");
  // The link target is relative to the folder of the link. The row that names link.fa must be
  // listed under the path of seq/b.fa.
  boost::filesystem::create_symlink("seq/b.fa", dir / "link.fa");
  // The scratch folder may itself be reached through a link, so the expected paths start from its
  // canonical form, as the listed ones do.
  const std::string real = boost::filesystem::canonical(dir.path()).string();
  const std::string a = real + "/seq/a.fa", b = real + "/seq/b.fa";
  struct Case {
    const char* what;
    std::string content;
    bool keepNA;
    // Both texts are compared in full. An accepted file can still write warnings, and an empty
    // `err` demands silence.
    std::string listed, err;
  } cases[] = {
      {"the first line is always the header", "A 1 seq/a.fa\nB 0 seq/b.fa\n", false, "B|0|" + b + "\n", ""},
      {"relative, dotted and linked paths become canonical; extra columns and empty lines are ignored",
       "h\n\nA\t1\t./seq/../seq/a.fa\textra col\n\nB 0.5 link.fa\n", false,
       "A|1|" + a + "\nB|0.5|" + b + "\n", ""},
      {"carriage-return line ends", "h\r\nA 1 seq/a.fa\r\nB 0 seq/b.fa\r\n", false,
       "A|1|" + a + "\nB|0|" + b + "\n", ""},
      {"lines of blanks, tabs or a carriage return are skipped", "h\r\n \t \r\nA 1 seq/a.fa\r\n\r\n  \n\t\n", false,
       "A|1|" + a + "\n", ""},
      {"ids in UTF-8", "h\nsouche_\xc3\xa9 1 seq/a.fa\n", false, "souche_\xc3\xa9|1|" + a + "\n", ""},
      {"an id and a path in Latin-1, as a spreadsheet exports them", "h\nsouch\xe9_01 1 seq/\xe9.fa\n", false,
       "souch\xe9_01|1|" + real + "/seq/\xe9.fa\n", ""},
      {"NA rows dropped with a warning",
       "h\nA NA seq/a.fa\nB 2 seq/b.fa\nC NA seq/b.fa", false, "B|2|" + b + "\n",
       "[WARNING] Skipping strain A because its phenotype is NA and -keepNA is not set.\n"
       "[WARNING] Skipping strain C because its phenotype is NA and -keepNA is not set.\n"},
      {"NA rows kept in place with -keepNA", "h\nA NA seq/a.fa\nB 2 seq/b.fa\n", true,
       "A|NA|" + a + "\nB|2|" + b + "\n", ""},
  };
  for (const Case& c : cases) {
    // The rows share one folder, and check() overwrites strains.txt every time. The sequence files
    // are only read, so they can be made once.
    StrainsRun r = check(dir, c.content, c.keepNA);
    EXPECT_EQ(r.exitCode, 0) << c.what;
    EXPECT_EQ(r.strainsListed, c.listed) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
  }
}

TEST(StrainsFile, WarnsWhenTextAfterTheNumberOfAPhenotypeIsIgnored) {
  ScratchDir dir;
  writeText(dir / "a.fa", ">a\nACGT\n");
  // The phenotype stays the text as read; the warning gives the number the counters use.
  const std::pair<std::string, std::string> cases[] = {
      {"1x", "[WARNING] phenotype '1x' of strain S is read as 1\n"},
      {"0,7", "[WARNING] phenotype '0,7' of strain S is read as 0\n"},
      {"0x1.8", ""},
      {"0x1.8p", "[WARNING] phenotype '0x1.8p' of strain S is read as 1.5\n"},
      {"0x10.5z", "[WARNING] phenotype '0x10.5z' of strain S is read as 16.3125\n"},
      {"+.5e", "[WARNING] phenotype '+.5e' of strain S is read as 0.5\n"},
      {"0.1.2", "[WARNING] phenotype '0.1.2' of strain S is read as 0.1\n"},
      {"1e-3", ""},
      {"0x10", ""},
      {"-2.5E+2", ""},
  };
  // The numbers show where reading stops. In "0x10.5z" it is hexadecimal 10.5, which is 16 + 5/16
  // = 16.3125, and in "0x1.8p" the p has no exponent after it, so 1 + 8/16 = 1.5 is left. Text
  // that is used up completely gives no warning.
  for (const auto& c : cases) {
    StrainsRun r = check(dir, "h\nS " + c.first + " a.fa\n", false);
    EXPECT_EQ(r.exitCode, 0) << c.first;
    // Cuts at the last '|' to drop the path, which differs from run to run. What remains shows
    // that the phenotype was kept as text, with its ignored tail.
    EXPECT_EQ(r.strainsListed.substr(0, r.strainsListed.rfind('|')), "S|" + c.first);
    EXPECT_EQ(r.err, c.second);
  }
}

TEST(StrainsFile, SaysWhyNoStrainIsLeftBeforeAnythingElse) {
  ScratchDir dir;
  writeText(dir / "a.fa", ">a\nACGT\n");
  // Expected for an empty file as well as for one with a header and blank lines, since neither has
  // a row.
  const std::string noRow =
      fatal("No strain is left to analyse: strains.txt holds no strain after its header line. Add one line per "
            "strain: its ID, its phenotype and the path of its multi-fasta file.");
  // The warnings for the dropped rows come first and the fatal message after them, so the user
  // sees which strains were left out before reading that none remain.
  const std::string allNA =
      "[WARNING] Skipping strain A because its phenotype is NA and -keepNA is not set.\n"
      "[WARNING] Skipping strain B because its phenotype is NA and -keepNA is not set.\n" +
      fatal("No strain is left to analyse: every strain of strains.txt has the phenotype NA and -keepNA is not "
            "set. Give the strains their phenotypes, or use -keepNA to keep the strains with phenotype NA.");
  const std::pair<std::string, std::string> cases[] = {
      {"ID Pheno Path\n", noRow},
      {"", noRow},
      {"ID Pheno Path\n\n\n", noRow},
      {"h\nA NA a.fa\nB NA a.fa\n", allNA},
  };
  for (const auto& c : cases) {
    StrainsRun r = check(dir, c.first, false);
    EXPECT_EQ(r.exitCode, 1) << c.first;
    EXPECT_EQ(r.err, c.second) << c.first;
  }
  // The same rows are accepted with -keepNA, which shows that the refusal above came from the
  // dropped phenotypes. Five characters are compared, to stop before the path.
  EXPECT_EQ(check(dir, "h\nA NA a.fa\nB NA a.fa\n", true).strainsListed.substr(0, 5), "A|NA|");

  // A folder can be opened on some systems and then yields no line. It gets its own message, so
  // the user is not told that a header has no strains after it.
  ChildResult r = runInChild([&] { checkStrainsFile(dir.path()); });
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, fatal("No strain is left to analyse: " + dir.path() +
                         " is a folder. Give -strains the text file that lists the strains."));
}

TEST(StrainsFile, NamesTheStrainsThatDifferFromAnEarlierStep1) {
  // Puts a header line before the rows, so both sides go through the same reader. The Step 1 rows
  // have two columns and the current ones three: a missing path is no error at this point.
  auto rows = [](const std::string& text) {
    std::istringstream in("header\n" + text);
    return readStrainRows(in);
  };
  const std::string step1 = "A\t1\nB\t0\nC\tNA\n";  // a Step 1 run with -keepNA
  struct Case {
    const char* what;
    // The current rows are the first argument and those of Step 1 the second. Phenotypes are
    // compared as numbers, so 0.0 equals 0 and 1e0 equals 1, while NA differs from any number.
    // Changed and added strains are named before those left out.
    std::string now, differences;
  } cases[] = {
      {"the same strains and phenotypes", "A 1 a.fa\nB 0 b.fa\nC NA c.fa\n", ""},
      {"order, paths and the writing of a number play no part", "C NA x\nB 0.0 y\nA 1e0 z\n", ""},
      {"a changed phenotype", "A 1 a.fa\nB 1 b.fa\nC NA c.fa\n", "B (phenotype 0 in Step 1, 1 now)"},
      {"NA against a number", "A 1 a\nB 0 b\nC 2 c\n", "C (phenotype NA in Step 1, 2 now)"},
      {"a number against NA", "A NA a\nB 0 b\nC NA c\n", "A (phenotype 1 in Step 1, NA now)"},
      {"strains added and left out", "A 1 a\nD 0 d\n",
       "D (not in Step 1), B (in Step 1, not in the strains file), C (in Step 1, not in the strains file)"},
      {"an NA strain that Step 1 left out", "A 1 a\nB 0 b\nC NA c\nE NA e\n", ""},
  };
  // The last row is the exception among added strains: E has phenotype NA, which a Step 1 run
  // without -keepNA would have dropped, so its absence there is no difference.
  for (const Case& c : cases) EXPECT_EQ(strainDifferences(rows(c.now), rows(step1)), c.differences) << c.what;

  // Ten are named, the rest counted.
  std::string many, manyStep1, expected;
  // Twelve strains differ, S0 to S11. The first ten are spelled out, with a comma before all but
  // the first, and the other two become "and 2 more".
  for (int i = 0; i < 12; ++i) {
    many += "S" + std::to_string(i) + " 1 p\n";
    manyStep1 += "S" + std::to_string(i) + "\t0\n";
    if (i < 10) expected += (i ? ", S" : "S") + std::to_string(i) + " (phenotype 0 in Step 1, 1 now)";
  }
  EXPECT_EQ(strainDifferences(rows(many), rows(manyStep1)), expected + " and 2 more");
}

TEST(StrainsFile, RefusesTheFirstBadRow) {
  ScratchDir dir;
  writeText(dir / "a.fa", ">a\nACGT\n");
  // The leading space and the final newline belong to the message, so the expected text has a
  // blank before the full stop and three line ends after it once framed.
  const std::string phenotypeMessage = " . The only allowed values for phenotypes are real numbers or NA.\n";
  const std::string eachLine =
      " Each line after the header gives a strain's ID, its phenotype (a real number or NA) and the path of its "
      "multi-fasta file, separated by blanks or tabs.";
  auto notAStrainsFile = [](int line, const std::string& what) {
    return "strains.txt is not a strains file: its line " + std::to_string(line) +
           " is not \"id phenotype path\" but " + what +
           ". Give -strains the text file that lists the strains: a header line, then one line per strain with its "
           "ID, its phenotype and the path of its multi-fasta file.";
  };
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
      {"missing sequence file", "h\nA 1 nothere.fa\n", fatal("Error opening file nothere.fa: No such file or directory")},
      {"missing sequence file of an NA row", "h\nA NA nothere.fa\n", fatal("Error opening file nothere.fa: No such file or directory")},
      {"no path column", "h\nA 1\n",
       fatal("Line 2 of strains.txt has no path: \"A 1\"." + eachLine)},
      {"only an id, with a carriage return", "h\r\nA 1 a.fa\r\n\r\nB\r\n",
       fatal("Line 4 of strains.txt has no phenotype and no path: \"B\"." + eachLine)},
      {"a long line is cut in the message", "h\n" + std::string(100, 'x') + "\n",
       fatal("Line 2 of strains.txt has no phenotype and no path: \"" + std::string(80, 'x') + "...\"." + eachLine)},
      {"a FASTA file", ">contig_1 plasmid\nACGTACGT\nACGT\n",
       fatal(notAStrainsFile(2, "a line of a FASTA or FASTQ file"))},
      {"a FASTQ file", "@read1\nACGT\n+\nIIII\n", fatal(notAStrainsFile(2, "a line of a FASTA or FASTQ file"))},
      {"a FASTA header among the rows", "h\nA 1 a.fa\n>contig\n",
       fatal(notAStrainsFile(3, "a line of a FASTA or FASTQ file"))},
      {"a binary file", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\x01\0", 20),
       fatal(notAStrainsFile(2, "binary data"))},
      {"a control byte in a row", "h\nA 1 a.fa\nB\x01 1 a.fa\n", fatal(notAStrainsFile(3, "binary data"))},
      {"a NUL in a row", std::string("h\nA 1 a.fa\nB\0 1 a.fa\n", 21), fatal(notAStrainsFile(3, "binary data"))},
  };
  // Run without -keepNA, which the rows with a dropped NA strain need for their warning.
  for (const Case& c : cases) {
    StrainsRun r = check(dir, c.content, false);
    EXPECT_EQ(r.exitCode, 1) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
  }
}

TEST(StrainsFile, RefusesPhenotypesThatTheCountersCannotReadBack) {
  ScratchDir dir;
  writeText(dir / "a.fa", ">a\nACGT\n");
  // The C library reads these spellings as numbers, so a check that the text parses is not enough.
  // They get another message than plain text such as "bad", one that asks for a finite number.
  for (const std::string value : {"nan", "NaN", "inf", "-Infinity"}) {
    // The first row is valid, so the message has to find its way to the right strain, S7.
    StrainsRun r = check(dir, "h\nA 1 a.fa\nS7 " + value + " a.fa\n", false);
    EXPECT_EQ(r.exitCode, 1) << value;
    EXPECT_EQ(r.err, fatal("Phenotype not allowed: " + value +
                           " (strain S7 in strains.txt). Phenotypes must be finite real numbers: replace it by a "
                           "finite number, or by NA if the phenotype of this strain is unknown.\n"));
  }
}

TEST(StrainsFile, AMissingStrainsFileEndsTheRun) {
  // The path is absolute, so no working folder has to be set, and it must come back in the message
  // as it was given.
  ChildResult r = runInChild([] { checkStrainsFile("/nonexistent/strains.txt"); });
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, fatal("Error opening file /nonexistent/strains.txt: No such file or directory"));
}

// A run that skips Step 1 reads no sequence: its strains file is checked without its sequence files.
TEST(StrainsFile, TheRowsOfARunThatSkipsStep1AreCheckedWithoutTheirSequenceFiles) {
  ScratchDir dir;
  struct Case {
    const char* what;
    std::string content;
    int exitCode;
    // On success `out` holds the rows as returned: the NA row is present without -keepNA, and "1x"
    // stays as text with no warning. On refusal it must be empty, since the process ends before a
    // row is printed.
    std::string out, err;
  } cases[] = {
      {"missing sequence files and NA rows", "h\nA 1 gone.fa\nB NA gone.fa\nC 1x gone.fa\n", 0, "A 1\nB NA\nC 1x\n",
       ""},
      {"a bad phenotype", "h\nA 1 gone.fa\nB high gone.fa\n", 1, "",
       fatal("Phenotype not allowed: high . The only allowed values for phenotypes are real numbers or NA.\n")},
      {"a repeated id", "h\nA 1 gone.fa\nA 0 gone.fa\n", 1, "", fatal("Duplicated IDs in strains.txt: A\n")},
      {"no row", "h\n", 1, "",
       fatal("No strain is left to analyse: strains.txt holds no strain after its header line. Add one line per "
             "strain: its ID, its phenotype and the path of its multi-fasta file.")},
  };
  for (const Case& c : cases) {
    writeText(dir / "strains.txt", c.content);
    ChildResult r = runInChild([&] {
      if (chdir(dir.path().c_str()) != 0) _exit(3);
      // gone.fa is never created, so the accepted case passes only if no sequence file is looked
      // up. The header, phenotype and ID rules still apply.
      for (const StrainRow& row : checkedStrainRows("strains.txt")) std::cout << row.id << ' ' << row.phenotype << '\n';
    });
    EXPECT_EQ(r.exitCode, c.exitCode) << c.what;
    EXPECT_EQ(r.out, c.out) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
  }
  // A missing strains file ends the run here too, with the same message as from checkStrainsFile.
  ChildResult r = runInChild([] { checkedStrainRows("/nonexistent/strains.txt"); });
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, fatal("Error opening file /nonexistent/strains.txt: No such file or directory"));
}

TEST(StrainsFile, TheAssociationTestNeedsThreeStrainsWithAPhenotype) {
  // IDs come from the size of the list before each push, so they run S0, S1, S2 and stay distinct.
  // The path is a filler, as the count depends on the phenotypes alone.
  auto strainsWith = [](std::initializer_list<const char*> phenotypes) {
    std::vector<Strain> list;
    for (const char* p : phenotypes) list.push_back(Strain{"S" + std::to_string(list.size()), p, "/s.fa"});
    return list;
  };
  const std::string fix = "; the association test needs at least 3. Give more strains a real-number phenotype in the "
                          "strains file";
  // Strains with phenotype NA, kept with -keepNA, do not count.
  EXPECT_EQ(tooFewPhenotypesMessage(strainsWith({"NA", "NA"})), "Only 0 strain(s) have a phenotype" + fix);
  // Four strains but two numbers, so the message counts 2. In the next line a third number reaches
  // the limit and the message is empty, which means the test can go ahead.
  EXPECT_EQ(tooFewPhenotypesMessage(strainsWith({"1", "NA", "0", "NA"})), "Only 2 strain(s) have a phenotype" + fix);
  EXPECT_EQ(tooFewPhenotypesMessage(strainsWith({"1", "NA", "0", "2.5"})), "");
}
