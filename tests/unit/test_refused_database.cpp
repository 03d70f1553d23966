// makeblastdb's reason for refusing an annotation database, traced back to the user's file.
#include <gtest/gtest.h>
#include "step3/RefusedDatabase.hpp"

namespace {

const std::string kNearLine2 =
    "BLAST Database creation error: Near line 2, there's a line that doesn't look like plausible data, but it's not "
    "marked as defline or comment.";
const std::string kFix = "\nCorrect that file, then run TOVRIN again with -skip2 (it reuses the results of Steps 1 and 2).";

}  // namespace

TEST(MakeblastdbReason, IsItsLastCreationErrorLine) {
  EXPECT_EQ(makeblastdbReason({"FASTA-Reader: Ignoring invalid residues at position(s): On line 4: 3",
                               "BLAST Database creation error: first", "BLAST Database creation error: No sequences added",
                               "later line"}),
            "BLAST Database creation error: No sequences added");
  EXPECT_EQ(makeblastdbReason({"terminate called after throwing an instance of 'lmdb::runtime_error'"}), "");
  EXPECT_EQ(reasonLineNumber(kNearLine2), 2);
  EXPECT_EQ(reasonLineNumber("BLAST Database creation error: Input doesn't start with a defline or comment around line 17"), 17);
  EXPECT_EQ(reasonLineNumber("BLAST Database creation error: No sequences added"), 0);
  EXPECT_EQ(reasonLineNumber("an offline note, line x, then line 3"), 3);
}

TEST(LocateJoinedLine, FollowsTheLineFeedsBetweenTheFiles) {
  // a.fa: 3 lines ending with a line feed; the line feed between items then makes an empty line 4.
  // b.fa: 2 lines, the last without a line feed, which the next line feed ends; then an empty item.
  const std::vector<JoinedPiece> pieces = {{"a.fa", 3, false}, {"b.fa", 1, true}, {"", 0, false}, {"c.fa", 2, false}};
  const std::pair<long long, std::pair<std::string, long long>> cases[] = {
      {1, {"a.fa", 1}}, {3, {"a.fa", 3}}, {4, {"", 0}},     {5, {"b.fa", 1}}, {6, {"b.fa", 2}},
      {7, {"", 0}},     {8, {"c.fa", 1}}, {9, {"c.fa", 2}}, {10, {"", 0}},    {0, {"", 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(locateJoinedLine(pieces, c.first), c.second) << c.first;
  // An empty first item: the file starts on line 2.
  EXPECT_EQ(locateJoinedLine({{"", 0, false}, {"a.fa", 2, false}}, 2), (std::pair<std::string, long long>{"a.fa", 1}));
}

TEST(RefusedDatabaseMessage, NamesTheOptionTheFileAndTheReason) {
  EXPECT_EQ(refusedDatabaseMessage("nucl", "-nc-db", {{"/db/my.fa", 4, false}}, kNearLine2),
            "makeblastdb could not build the nucleotide database from the file /db/my.fa given with -nc-db:\n" +
                kNearLine2 + kFix);
  // The line of the joined input is told as the line of the file it came from.
  const std::string reason = "BLAST Database creation error: Near line 7, there's a line that doesn't look like data.";
  EXPECT_EQ(refusedDatabaseMessage("prot", "-pt-db", {{"a.fa", 4, false}, {"b c.fa", 4, false}}, reason),
            "makeblastdb could not build the protein database from the file b c.fa given with -pt-db (it reads the "
            "files of -pt-db as one: its line 7 is line 2 of b c.fa):\n" +
                reason + kFix);
  // A reason without a line names every file of the list.
  EXPECT_EQ(refusedDatabaseMessage("nucl", "-nc-db", {{"a.fa", 0, false}, {"", 0, false}, {"b.fa", 0, false}},
                                   "BLAST Database creation error: No sequences added"),
            "makeblastdb could not build the nucleotide database from the files a.fa, b.fa given with -nc-db:\n"
            "BLAST Database creation error: No sequences added\n"
            "Correct those files, then run TOVRIN again with -skip2 (it reuses the results of Steps 1 and 2).");
}
