// The shell command lines that build an annotation database and run a search.
#include <gtest/gtest.h>
#include "step3/Blast.hpp"

TEST(MakeblastdbCommands, AllFourForOneList) {
  EXPECT_EQ(Blast::makeblastdbCommands("prot", "a.fa,b.fa", "out/step3", "/opt/blast"),
            (std::vector<std::string>{
                "echo > 'out/step3/newline'",
                "cat 'a.fa' 'out/step3/newline' 'b.fa' > 'out/step3/prot_db'",
                "tr ' \\t' '__' <'out/step3/prot_db' >'out/step3/prot_db_fixed'",
                "'/opt/blast/makeblastdb' -dbtype 'prot' -in - -out 'out/step3/prot_db_fixed' "
                "-title 'out/step3/prot_db_fixed' < 'out/step3/prot_db_fixed'",
            }));
}

TEST(MakeblastdbCommands, ListItemsBecomeCatWords) {
  struct Case {
    const char* list;
    const char* words;
  };
  const Case cases[] = {
      {"a.fa", "'a.fa'"},
      {"a.fa,b.fa,c.fa", "'a.fa' 'o/newline' 'b.fa' 'o/newline' 'c.fa'"},
      {",a.fa", "'o/newline' 'a.fa'"},
      {"a.fa,,b.fa", "'a.fa' 'o/newline' 'o/newline' 'b.fa'"},
      {"a.fa,", "'a.fa' 'o/newline'"},
      {",", "'o/newline'"},
      // No file at all: one empty word, so that cat fails instead of reading standard input.
      {"", "''"},
      {"my dbs/a b.fa", "'my dbs/a b.fa'"},
      {"it's.fa;rm -rf x,$(boom).fa", "'it'\\''s.fa;rm -rf x' 'o/newline' '$(boom).fa'"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Blast::makeblastdbCommands("nucl", c.list, "o", "/b")[1],
              std::string("cat ") + c.words + " > 'o/nucl_db'")
        << c.list;
}

TEST(MakeblastdbCommands, FolderIsOneWordEverywhere) {
  const std::vector<std::string> commands =
      Blast::makeblastdbCommands("nucl", "a.fa", "r,1 it's/step3", "/b");
  EXPECT_EQ(commands[0], "echo > 'r,1 it'\\''s/step3/newline'");
  EXPECT_EQ(commands[1], "cat 'a.fa' > 'r,1 it'\\''s/step3/nucl_db'");
  EXPECT_EQ(commands[2],
            "tr ' \\t' '__' <'r,1 it'\\''s/step3/nucl_db' >'r,1 it'\\''s/step3/nucl_db_fixed'");
  EXPECT_EQ(commands[3],
            "'/b/makeblastdb' -dbtype 'nucl' -in - -out 'r,1 it'\\''s/step3/nucl_db_fixed' -title "
            "'r,1 it'\\''s/step3/nucl_db_fixed' < 'r,1 it'\\''s/step3/nucl_db_fixed'");
}

TEST(BlastCommand, QuotesEveryPath) {
  EXPECT_EQ(Blast::blastCommand("blastx", "o's/tmp/nodes_comp_3.fasta", "o's/step3/prot_db_fixed",
                                4, "/usr/bin"),
            "'/usr/bin/blastx' -query 'o'\\''s/tmp/nodes_comp_3.fasta' -db "
            "'o'\\''s/step3/prot_db_fixed' -out 'o'\\''s/tmp/nodes_comp_3.fasta.blastxOut' "
            "-num_threads 4 -outfmt '6 qseqid stitle qcovs bitscore pident evalue'");
}
