// The shell command lines that build an annotation database and run a search.
#include <gtest/gtest.h>
#include "step3/Blast.hpp"

TEST(MakeblastdbCommands, AllFourForOneList) {
  EXPECT_EQ(Blast::makeblastdbCommands("prot", "a.fa,b.fa", "/out/step3", "/opt/blast/makeblastdb"),
            (std::vector<std::string>{
                "echo > '/out/step3/newline'",
                "cat 'a.fa' '/out/step3/newline' 'b.fa' > '/out/step3/prot_db'",
                "tr ' \\t' '__' <'/out/step3/prot_db' >'/out/step3/prot_db_fixed'",
                "cd '/out/step3' && exec '/opt/blast/makeblastdb' -dbtype 'prot' -in - -out 'prot_db_fixed' "
                "-title 'prot_db_fixed' < 'prot_db_fixed'",
            }));
}

TEST(MakeblastdbCommands, ListItemsBecomeCatWords) {
  struct Case {
    const char* list;
    const char* words;
  };
  const Case cases[] = {
      {"a.fa", "'a.fa'"},
      {"a.fa,b.fa,c.fa", "'a.fa' '/o/newline' 'b.fa' '/o/newline' 'c.fa'"},
      {",a.fa", "'/o/newline' 'a.fa'"},
      {"a.fa,,b.fa", "'a.fa' '/o/newline' '/o/newline' 'b.fa'"},
      {"a.fa,", "'a.fa' '/o/newline'"},
      {",", "'/o/newline'"},
      // No file at all: one empty word, so that cat fails instead of reading standard input.
      {"", "''"},
      {"my dbs/a b.fa", "'my dbs/a b.fa'"},
      {"it's.fa;rm -rf x,$(boom).fa", "'it'\\''s.fa;rm -rf x' '/o/newline' '$(boom).fa'"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Blast::makeblastdbCommands("nucl", c.list, "/o", "/b/makeblastdb")[1],
              std::string("cat ") + c.words + " > '/o/nucl_db'")
        << c.list;
}

// BLAST+ cuts database names at blanks: the folder, which may hold any character, is only ever
// given to the shell, and BLAST+ sees the bare database name.
TEST(MakeblastdbCommands, FolderIsOneShellWordAndNeverABlastName) {
  const std::vector<std::string> commands =
      Blast::makeblastdbCommands("nucl", "a.fa", "/r,1 d;$(x) it's \"q\"/step3", "/b in/makeblastdb");
  EXPECT_EQ(commands[0], "echo > '/r,1 d;$(x) it'\\''s \"q\"/step3/newline'");
  EXPECT_EQ(commands[1], "cat 'a.fa' > '/r,1 d;$(x) it'\\''s \"q\"/step3/nucl_db'");
  EXPECT_EQ(commands[2],
            "tr ' \\t' '__' <'/r,1 d;$(x) it'\\''s \"q\"/step3/nucl_db' "
            ">'/r,1 d;$(x) it'\\''s \"q\"/step3/nucl_db_fixed'");
  EXPECT_EQ(commands[3],
            "cd '/r,1 d;$(x) it'\\''s \"q\"/step3' && exec '/b in/makeblastdb' -dbtype 'nucl' -in - -out "
            "'nucl_db_fixed' -title 'nucl_db_fixed' < 'nucl_db_fixed'");
}

TEST(BlastCommand, RunsInTheDatabaseFolderWithEveryPathQuoted) {
  EXPECT_EQ(Blast::blastCommand("blastx", "/usr/bin/blastx", "/o d;$(x) 'q\"/step3/tmp/nodes_comp_3.fasta",
                                "/o d;$(x) 'q\"/step3/prot_db_fixed", 4),
            "cd '/o d;$(x) '\\''q\"/step3' && exec '/usr/bin/blastx' -query "
            "'/o d;$(x) '\\''q\"/step3/tmp/nodes_comp_3.fasta' -db 'prot_db_fixed' -out "
            "'/o d;$(x) '\\''q\"/step3/tmp/nodes_comp_3.fasta.blastxOut' "
            "-num_threads 4 -outfmt '6 qseqid stitle qcovs bitscore pident evalue'");
  // A database at the root keeps "/" as its folder.
  EXPECT_EQ(Blast::blastCommand("blastn", "/b/blastn", "/q.fa", "/nucl_db_fixed", 1),
            "cd '/' && exec '/b/blastn' -query '/q.fa' -db 'nucl_db_fixed' -out '/q.fa.blastnOut' "
            "-num_threads 1 -outfmt '6 qseqid stitle qcovs bitscore pident evalue'");
}
