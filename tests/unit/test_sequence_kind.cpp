// The kind of sequences in a FASTA text, and the warning for a database given with the wrong option.
#include <gtest/gtest.h>
#include "common/SequenceKind.hpp"

namespace {

const std::string kProtein = "MFPCDVENWCTHCDQQDIDVQCWEIWCWWPCICVFLQFVEWLVGEWWHNEVDWCYHSVQM";
// Its 21 codons translate to the first 21 residues of kProtein, so both constants describe the
// same peptide and differ only in alphabet.
const std::string kDna = "ATGTTTCCGTGTGATGTGGAAAATTGGTGTACCCATTGTGATCAGCAGGATATTGATGTGCAG";

}  // namespace

// The share of nucleotide letters must be above 90%: 18 of 20 is exactly 90% and gives protein, as
// do the 80 of 90 in the alanine row. Below 20 letters the answer is unknown, which the row with
// 19 shows. The row with blanks, digits and gaps has exactly 20 letters; counting its digits and
// signs too would drop the share to 80% or less and turn it into protein.
TEST(SequenceKind, FromTheLettersOfTheFirstSequenceLines) {
  struct Case {
    std::string name, text;
    SequenceKind kind;
  } cases[] = {
      {"dna", ">ACGT header of protein-like words MEKLVWY\n" + kDna + "\n", SequenceKind::nucleotide},
      {"lower case rna with N", ">x\n" + std::string(40, 'u') + "acgnn\n", SequenceKind::nucleotide},
      {"protein", ">x TOVRIN_general_tag=AAAA;\n" + kProtein + "\n", SequenceKind::protein},
      {"protein made of alanines and threonines", ">x\n" + std::string(60, 'A') + std::string(20, 'T') +
                                                      std::string(10, 'L') + "\n",
       SequenceKind::protein},
      // 19 of 20 letters are nucleotides: 95%, above the 90% of nucleotide files.
      {"dna with ambiguity codes", ">x\n" + std::string(19, 'A') + "R\n", SequenceKind::nucleotide},
      {"10% other letters", ">x\n" + std::string(18, 'A') + "RY\n", SequenceKind::protein},
      {"blanks, digits and gaps are not letters", ">x\n1 ACGTACGTAC-GTACG*TACGT 21\n", SequenceKind::nucleotide},
      {"comment lines are skipped", ";MEKLVWYMEKLVWYMEKLVWY\n>x\r\n" + kDna + "\r\n", SequenceKind::nucleotide},
      {"too few letters", ">x\nACGTACGTACGTACGTACG\n", SequenceKind::unknown},
      {"only headers", ">x\n>y\n", SequenceKind::unknown},
      {"empty", "", SequenceKind::unknown},
      // Only the first letters count: a protein after 4096 nucleotides is not seen.
      {"first letters only", ">x\n" + std::string(4096, 'G') + "\n>p\n" + kProtein + kProtein + "\n",
       SequenceKind::nucleotide},
  };
  // A failed row does not stop the loop, and its name tells which text was misjudged.
  for (const Case& c : cases) EXPECT_EQ(sequenceKind(c.text), c.kind) << c.name;
}

TEST(DatabaseKindWarning, NamesTheFileAndTheOptionItBelongsTo) {
  // The path appears as it was given, folder included, and the advice names the opposite option.
  EXPECT_EQ(databaseKindWarning("-nc-db", "db/prot.fa", SequenceKind::protein),
            "[WARNING] db/prot.fa of -nc-db seems to hold protein sequences, which -nc-db does not search: give it "
            "with -pt-db.");
  EXPECT_EQ(databaseKindWarning("-pt-db", "nucl.fa", SequenceKind::nucleotide),
            "[WARNING] nucl.fa of -pt-db seems to hold nucleotide sequences, which -pt-db does not search: give it "
            "with -nc-db.");
  // An empty string means no warning. An unknown kind stays silent under both options, so a file
  // with too few letters to judge is not reported as misplaced.
  for (SequenceKind fitting : {SequenceKind::nucleotide, SequenceKind::unknown})
    EXPECT_EQ(databaseKindWarning("-nc-db", "a.fa", fitting), "");
  for (SequenceKind fitting : {SequenceKind::protein, SequenceKind::unknown})
    EXPECT_EQ(databaseKindWarning("-pt-db", "a.fa", fitting), "");
}
