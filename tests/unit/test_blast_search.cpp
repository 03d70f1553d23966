// Builds real BLAST+ databases from tagged FASTA files and searches them.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <boost/filesystem.hpp>
#include "common/Utils.hpp"
#include "step3/Blast.hpp"
#include "common/global.hpp"

namespace {

const std::string kProtein = "MFPCDVENWCTHCDQQDIDVQCWEIWCWWPCICVFLQFVEWLVGEWWHNEVDWCYHSVQM";
// kProtein written with one codon per amino acid.
const std::string kCoding =
    "ATGTTTCCGTGTGATGTGGAAAATTGGTGTACCCATTGTGATCAGCAGGATATTGATGTGCAGTGTTGGGAAATTTGGTGTTGGTGGCCG"
    "TGTATTTGTGTGTTTCTGCAGTTTGTGGAATGGCTGGTGGGTGAATGGTGGCATAATGAAGTGGATTGGTGTTATCATAGCGTGCAGATG";
const std::string kOther =
    "TTGGCCCAGTGTGAATCGCTTAAGGGTTAAGTAAGTGTGATGCATACGCCTTTACTTGCTGTGTCCACCCCATCGGACTG";

// A tagged header of 300 characters: blanks around '=' and in values, an apostrophe, and a long
// note full of '=' and ';'-free punctuation, the kind of first line whose format BLAST+ misjudges.
std::string taggedHeader() {
  std::string header =
      "seq1 TOVRIN_general_tag = Beta-lactamase ;TOVRIN_specific_tag=bla'TEM-1;TOVRIN_family_tag="
      "class A;TOVRIN_note_tag=";
  for (int i = 0; header.size() < 299; ++i) header += "k" + std::to_string(i) + "=v,";
  header.resize(299);
  return header + ";";
}

const std::string kOtherHeader = "seq2 o'k\\' no tags";

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// The whole file, read with the project's own reader (a missing file ends the test run).
std::string readFile(const std::string& path) { return readFileAsString(path.c_str()); }

std::string runAndRead(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  pclose(pipe);
  return output;
}

class BlastSearch : public testing::Test {
 protected:
  void SetUp() override {
    char folderTemplate[] = "/tmp/tovrin_blast_XXXXXX";
    ASSERT_NE(mkdtemp(folderTemplate), nullptr);
    folder = folderTemplate;
    blastPath = "/usr/bin";
    ASSERT_EQ(taggedHeader().size(), 300u);
  }
  void TearDown() override { boost::filesystem::remove_all(folder); }

  std::string folder;
};

}  // namespace

TEST_F(BlastSearch, TaggedDatabasesAreBuiltAndSearched) {
  // The second nucleotide file lacks its final line feed; the joined file keeps the records apart.
  const std::string nucl1 = ">" + taggedHeader() + "\n" + kCoding + "\n";
  const std::string nucl2 = ">" + kOtherHeader + "\n" + kOther;
  writeFile(folder + "/nucl 1.fa", nucl1);
  writeFile(folder + "/nucl2.fa", nucl2);
  writeFile(folder + "/prot.fa", ">" + taggedHeader() + "\n" + kProtein + "\n");

  // makeblastdb's own lines show in the test log (a failing build ends the run there).
  const std::string nuclDb =
      Blast::makeblastdb("nucl", folder + "/nucl 1.fa," + folder + "/nucl2.fa", folder);
  const std::string protDb = Blast::makeblastdb("prot", folder + "/prot.fa", folder);

  EXPECT_EQ(nuclDb, folder + "/nucl_db_fixed");
  EXPECT_EQ(protDb, folder + "/prot_db_fixed");
  EXPECT_EQ(readFile(folder + "/newline"), "\n");
  EXPECT_EQ(readFile(folder + "/nucl_db"), nucl1 + "\n" + nucl2);
  std::string fixed = nucl1 + "\n" + nucl2;
  std::replace(fixed.begin(), fixed.end(), ' ', '_');
  EXPECT_EQ(readFile(folder + "/nucl_db_fixed"), fixed);

  const std::string query = folder + "/nodes_comp_0.fasta";
  writeFile(query, ">0\n" + kCoding.substr(10, 120) + "\n>1\n" + kOther + "\n");
  const std::vector<BlastRecord> nuclHits = Blast::blast("blastn", query, nuclDb, 2);
  const std::vector<BlastRecord> protHits = Blast::blast("blastx", query, protDb, 2);
  ASSERT_TRUE(boost::filesystem::exists(query + ".blastnOut"));
  ASSERT_TRUE(boost::filesystem::exists(query + ".blastxOut"));

  std::string note = taggedHeader().substr(taggedHeader().find("note_tag=") + 9);
  note.pop_back();
  const std::map<std::string, std::string> taggedTags = {{"general", "Beta-lactamase"},
                                                         {"specific", "bla'TEM-1"},
                                                         {"family", "class_A"},
                                                         {"note", note}};
  ASSERT_EQ(nuclHits.size(), 2u);
  EXPECT_EQ(nuclHits[0].qseqid, 0);
  EXPECT_EQ(nuclHits[0].tags, taggedTags);
  EXPECT_DOUBLE_EQ(nuclHits[0].pident, 100.0);
  EXPECT_DOUBLE_EQ(nuclHits[0].qcovs, 100.0);
  EXPECT_LT(nuclHits[0].evalue, 1e-50L);
  EXPECT_GT(nuclHits[0].bitscore, 200.0);
  EXPECT_EQ(nuclHits[1].qseqid, 1);
  EXPECT_EQ(nuclHits[1].tags, (std::map<std::string, std::string>{
                                  {"general", "seq2_o'k\\'_no_tags"},
                                  {"specific", "seq2_o'k\\'_no_tags"}}));

  ASSERT_EQ(protHits.size(), 1u);
  EXPECT_EQ(protHits[0].qseqid, 0);
  EXPECT_EQ(protHits[0].tags, taggedTags);
  EXPECT_DOUBLE_EQ(protHits[0].pident, 100.0);

  // The names reach the page texts intact: every JavaScript text form evaluates to the header's
  // own characters.
  if (std::system("command -v node >/dev/null 2>&1") != 0) GTEST_SKIP() << "node not installed";
  AnnotationRecord specific, general;
  for (const std::vector<BlastRecord>* hits : {&nuclHits, &protHits})
    for (const BlastRecord& hit : *hits) {
      specific.addAnnotation(hit.tags.at("specific"), 10 + hit.qseqid, hit.evalue, &hit);
      general.addAnnotation(hit.tags.at("general"), 10 + hit.qseqid, hit.evalue, nullptr);
    }
  const std::string script =
      "const v = {annCat: '" + general.getSQLRepresentationForIndexPage() + "',\n" +
      "annHOT: " + general.getAnnotationsForHOTForIndexPage() + ",\n" +
      "all: " + specific.getAnnotationIndexAsJSVector() + ",\n" +
      "comp: " + specific.getJSRepresentationAnnotIdAnnotInfoGraphPage() + ",\n" +
      "node2: " + specific.getJSRepresentationNodeId2AnnotationsEvalueForGraphPage() + ",\n" +
      "ann2: " + specific.getJSRepresentationAnnotation2NodesForGraphPage() + ",\n" +
      "extra: " + specific.getExtraTagsAsJSVector() + "};\n" +
      "console.log(v.annCat); console.log(v.annHOT[1][0]); console.log(v.all.join('|'));\n"
      "console.log(v.comp.map(a => a.slice(3).join('|')).join('/'));\n";
  writeFile(folder + "/forms.js", script);
  EXPECT_EQ(runAndRead("node '" + folder + "/forms.js' 2>&1"),
            "#@#-322Beta-lactamase#@#-322 #@#-322seq2_o'k\\'_no_tags#@#-322 \n"
            "seq2_o'k\\'_no_tags\n"
            "bla'TEM-1|seq2_o'k\\'_no_tags\n"
            "class_A|" + note + "/|\n")
      << script;
}

TEST_F(BlastSearch, TagsKeepTheHeadersTextWithTabsAsBlanks) {
  // Character entities, a '&' alone and a last ';' come back as written, a tab inside a value as
  // the '_' of a blank; the header without a specific tag names the hit by its whole text.
  writeFile(folder + "/db.fa",
            ">res&amp;X&#38;1 TOVRIN_general_tag=a&b &lt;;TOVRIN_note_tag=a\tb;TOVRIN_next_tag=c;\n" + kCoding +
                "\n");
  const std::string db = Blast::makeblastdb("nucl", folder + "/db.fa", folder);
  writeFile(folder + "/q.fasta", ">0\n" + kCoding + "\n");
  const std::vector<BlastRecord> hits = Blast::blast("blastn", folder + "/q.fasta", db, 1);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].tags,
            (std::map<std::string, std::string>{
                {"specific", "res&amp;X&#38;1_TOVRIN_general_tag=a&b_&lt;;TOVRIN_note_tag=a_b;TOVRIN_next_tag=c;"},
                {"general", "a&b_&lt"},  // a value runs to the next ';'
                {"note", "a_b"},
                {"next", "c"}}));
}

TEST_F(BlastSearch, NoHitGivesNoRecord) {
  writeFile(folder + "/db.fa", ">only TOVRIN_general_tag=G;\n" + kCoding + "\n");
  const std::string db = Blast::makeblastdb("nucl", folder + "/db.fa", folder);
  writeFile(folder + "/q.fasta", ">0\n" + kOther + "\n");
  EXPECT_TRUE(Blast::blast("blastn", folder + "/q.fasta", db, 1).empty());
  EXPECT_EQ(readFile(folder + "/q.fasta.blastnOut"), "");
}

// BLAST+ cuts database names at blanks; a folder whose path holds a blank, quotes, ';', '$' and
// parentheses still gets its databases built and searched, the folder given relative to the
// current one.
TEST_F(BlastSearch, DatabasesInAFolderWithShellCharacters) {
  const std::string odd = "out dir;$(x) 'q\"/step3";
  boost::filesystem::create_directories(folder + "/" + odd);
  writeFile(folder + "/nucl.fa", ">" + taggedHeader() + "\n" + kCoding + "\n");
  writeFile(folder + "/prot.fa", ">" + taggedHeader() + "\n" + kProtein + "\n");
  const boost::filesystem::path before = boost::filesystem::current_path();
  boost::filesystem::current_path(folder);
  const std::string nuclDb = Blast::makeblastdb("nucl", folder + "/nucl.fa", odd);
  const std::string protDb = Blast::makeblastdb("prot", folder + "/prot.fa", odd);
  writeFile(odd + "/q.fasta", ">0\n" + kCoding.substr(10, 120) + "\n");
  const std::vector<BlastRecord> nuclHits = Blast::blast("blastn", odd + "/q.fasta", nuclDb, 1);
  const std::vector<BlastRecord> protHits = Blast::blast("blastx", odd + "/q.fasta", protDb, 1);
  boost::filesystem::current_path(before);

  EXPECT_EQ(nuclDb, odd + "/nucl_db_fixed");
  EXPECT_EQ(protDb, odd + "/prot_db_fixed");
  ASSERT_EQ(nuclHits.size(), 1u);
  EXPECT_EQ(nuclHits[0].tags.at("specific"), "bla'TEM-1");
  ASSERT_EQ(protHits.size(), 1u);
  EXPECT_EQ(protHits[0].tags.at("specific"), "bla'TEM-1");
}

TEST_F(BlastSearch, FailuresEndTheRun) {
  // A listed file that does not exist stops the join.
  EXPECT_EXIT(Blast::makeblastdb("nucl", folder + "/missing.fa", folder),
              testing::ExitedWithCode(1),
              "\\[FATAL ERROR\\] Error executing cat '" + folder + "/missing.fa' > '" + folder +
                  "/nucl_db'. Exit status: 1\n\n\n$");
  // An empty list would leave cat reading standard input; it fails on its empty word instead.
  EXPECT_EXIT(Blast::makeblastdb("nucl", "", folder), testing::ExitedWithCode(1),
              "Error executing cat '' > ");
  writeFile(folder + "/q.fasta", ">0\n" + kOther + "\n");
  EXPECT_EXIT(Blast::blast("blastn", folder + "/q.fasta", folder + "/nodb", 1),
              testing::ExitedWithCode(1),
              "Error executing cd '" + folder + "' && exec '/usr/bin/blastn' -query '" + folder +
                  "/q.fasta' -db 'nodb' .*\\. Exit status: 2\nIts last lines on standard error:\n"
                  "BLAST Database error: No alias or index file found for nucleotide database \\[nodb\\][^\n]*\n"
                  "Message: check the BLAST\\+ programs given with -Blast-path and the databases given with "
                  "-nc-db and -pt-db\n\n\n$");
}
