// Mapping of sequences onto unitigs, checked against a k-mer by k-mer lookup in a plain table of
// the unitigs' k-mers: runs of consecutive valid k-mers on one unitig count once, invalid k-mers
// neither end nor start a run, foreign k-mers are skipped.
#include <gtest/gtest.h>
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <unistd.h>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <random>
#include <string>
#include <vector>
#include <gatb/gatb_core.hpp>
#include "ChildRun.hpp"
#include "step1/GraphOutput.hpp"
#include "step1/StrainBanks.hpp"
#include "step1/MapAndPhase.hpp"
#include "common/Utils.hpp"
#include "step1/unitigs.hpp"

namespace {

std::string randomDna(std::mt19937& rng, size_t n) {
  std::string s(n, 'A');
  for (char& c : s) c = "ACGT"[rng() % 4];
  return s;
}

std::string canonical(const std::string& s) {
  const std::string r = reverse_complement(s);
  return s < r ? s : r;
}

struct Fixture {
  std::string folder;
  Graph* graph = nullptr;
  std::vector<UnitigIdStrandPos> index;
  UnitigGraphForMapping texts;
  std::map<std::string, int> unitigOf;  // canonical k-mer -> unitig
  int k;

  Fixture(const std::vector<std::string>& strains, int k) : k(k) {
    char pattern[] = "/tmp/tovrin_map_XXXXXX";
    folder = mkdtemp(pattern);
    graph = new Graph(Graph::create(new BankStrings(strains), "-kmer-size %d -abundance-min 0 -out %s/g -nb-cores 1 -verbose 0",
                                    k, folder.c_str()));
    index.assign(std::stoul(graph->getInfo()["kmers_nb_solid"]->getValue()), UnitigIdStrandPos());
    construct_linear_seqs(*graph, folder + "/graph.unitigs", index, 2);
    std::ifstream in(folder + "/graph.unitigs");
    std::string header, seq;
    for (int id = 0; std::getline(in, header) && std::getline(in, seq); id++)
      for (size_t p = 0; p + k <= seq.size(); p++) unitigOf[canonical(seq.substr(p, k))] = id;
    {
      GraphOutput<128> writer(graph, folder + "/graph");
      writer.nodesFile = std::fopen((folder + "/graph.nodes").c_str(), "w");
      writer.edgesFile = std::fopen((folder + "/graph.edges.dbg").c_str(), "w");
      writer.load_nodes_extremities(folder + "/graph.unitigs");
      writer.construct_graph(folder + "/graph.unitigs");
      std::fclose(writer.nodesFile);
      std::fclose(writer.edgesFile);
    }
    texts = loadUnitigGraphForMapping(folder + "/graph.nodes", folder + "/graph.edges.dbg", k);
  }
  ~Fixture() {
    delete graph;
    std::system(("rm -rf '" + folder + "'").c_str());
  }

  std::vector<int> bruteForce(const std::string& read) const {
    std::vector<int> counts(texts.size(), 0);
    long last = -1;
    for (size_t p = 0; p + k <= read.size(); p++) {
      const std::string w = read.substr(p, k);
      if (w.find_first_not_of("ACGT") != std::string::npos) continue;
      auto found = unitigOf.find(canonical(w));
      if (found == unitigOf.end()) continue;
      if (found->second != last) counts[found->second]++, last = found->second;
    }
    return counts;
  }
  std::vector<int> mapped(const std::string& read) const {
    std::vector<int> counts(texts.size(), 0);
    mapReadToTheGraphCore(read, *graph, index, texts, counts);
    return counts;
  }
};

class MapReads : public ::testing::TestWithParam<int> {};

TEST_P(MapReads, SameRunsAsAKmerByKmerLookup) {
  const int k = GetParam();
  std::mt19937 rng(k);
  const std::string a = randomDna(rng, 1500), b = randomDna(rng, 400), c = randomDna(rng, 300);
  std::string snp = a;
  snp[700] = snp[700] == 'A' ? 'C' : 'A';
  Fixture f({a, snp, a.substr(0, 500) + b + a.substr(500), reverse_complement(c)}, k);
  ASSERT_GT(f.texts.size(), 4u);

  const std::vector<std::string> reads = {
      a, snp, reverse_complement(a), c, reverse_complement(c), a.substr(0, 500) + b + a.substr(500),
      a.substr(100, k),                                          // exactly one k-mer
      a.substr(100, k - 1),                                      // shorter than k
      a.substr(0, 300) + std::string(20, 'N') + a.substr(320),  // N stretch inside a unitig
      a.substr(0, 650) + "R" + a.substr(651, 400),              // another invalid letter
      a.substr(0, 400) + randomDna(rng, 60) + a.substr(400),    // foreign k-mers
      c + a.substr(0, 600) + c,                                  // back on an earlier unitig: a new run
      a.substr(690, 2 * k) + snp.substr(690, 2 * k),             // jumps between alleles
  };
  for (size_t r = 0; r < reads.size(); r++) {
    SCOPED_TRACE(r);
    EXPECT_EQ(f.mapped(reads[r]), f.bruteForce(reads[r]));
  }
  std::vector<int> once = f.mapped(reads[8]);
  EXPECT_EQ(*std::max_element(once.begin(), once.end()), 1);  // the N stretch did not split the run
}

INSTANTIATE_TEST_SUITE_P(KmerSizes, MapReads, ::testing::Values(21, 31, 32, 63, 96));

// The most lines of graph.edges.dbg that leave one end of one unitig.
int mostLinesAtOneEnd(const std::string& edgesPath) {
  std::map<std::pair<std::string, char>, int> lines;
  std::istringstream in(readFileAsString(edgesPath.c_str()));
  std::string from, to, kind;
  int most = 0;
  while (in >> from >> to >> kind) most = std::max(most, ++lines[{from, kind[0]}]);
  return most;
}

// Shapes where the edge file reaches one k-mer twice or a unitig leads back into itself: a branch
// that folds back on itself (W then its reverse complement) among four after a stem, a palindrome
// (a palindromic k-mer for even k, a palindromic (k-1)-mer for odd k) where two contexts meet, and
// a circular sequence whose unitig closes on itself.
class MapReadsShapes : public ::testing::TestWithParam<int> {};

TEST_P(MapReadsShapes, SameRunsAsAKmerByKmerLookup) {
  const int k = GetParam();
  std::mt19937 rng(5);  // a seed whose hairpin unitig starts at its first k-mer, for both k
  const std::string stem = randomDna(rng, 80), w = "T" + randomDna(rng, 29);
  std::vector<std::string> strains;
  for (char base : std::string("ACG")) strains.push_back(stem + base + randomDna(rng, 50));
  strains.push_back(stem + w + reverse_complement(w));
  const std::string half = randomDna(rng, (size_t)k / 2), pal = half + reverse_complement(half);  // k or k-1 long
  const std::string f1 = randomDna(rng, 2 * k), f2 = randomDna(rng, 2 * k), f3 = randomDna(rng, 2 * k),
                    f4 = randomDna(rng, 2 * k);
  strains.push_back(f1 + pal + f2);
  strains.push_back(f3 + pal + f4);
  const std::string circle = randomDna(rng, 300);
  strains.push_back(circle + circle.substr(0, k - 1));  // every k-mer of the circle once
  Fixture f(strains, k);
  ASSERT_EQ(pal, reverse_complement(pal));
  EXPECT_EQ(mostLinesAtOneEnd(f.folder + "/graph.edges.dbg"), 5);  // the stem's end reaches the hairpin twice

  const std::vector<std::string> reads = {
      strains[3], reverse_complement(strains[3]),
      stem + w + reverse_complement(w) + reverse_complement(stem),  // into the hairpin and back out
      reverse_complement(w) + reverse_complement(stem) + "A" + strains[0].substr(81),
      strains[4], reverse_complement(strains[5]), f1 + pal + f4, f3 + pal + f2 + pal + f1,
      circle + circle + circle, reverse_complement(circle + circle), circle.substr(250) + circle.substr(0, 100),
  };
  for (size_t r = 0; r < reads.size(); r++) {
    SCOPED_TRACE(r);
    EXPECT_EQ(f.mapped(reads[r]), f.bruteForce(reads[r]));
  }
}

INSTANTIATE_TEST_SUITE_P(KmerSizes, MapReadsShapes, ::testing::Values(31, 32));

// A strain's task: the presence file and the number of valid k-mers, which is 0 for a strain whose
// sequences are all shorter than k, hold only N or are not DNA.
TEST(MapAndPhaseTask, PresenceFileAndValidKmersOfEachStrain) {
  const int k = 31;
  std::mt19937 rng(2);
  const std::string a = randomDna(rng, 900), b = randomDna(rng, 400);
  Fixture f({a, b}, k);
  std::string lower = b.substr(0, 200);
  for (char& c : lower) c = (char)std::tolower(c);
  const std::vector<std::vector<std::string>> records = {
      {a.substr(0, 300), lower + "NNN" + b.substr(203)},
      {a.substr(0, k - 1), b.substr(10, k - 1)},
      {std::string(200, 'N')},
      {"MKVLAAGIVGLLLAQPASAHHHHHHGSWEFLKRNDQTPYMKVLAAGIVGLLLAQ"}};
  std::vector<std::string> paths;
  for (size_t i = 0; i < records.size(); i++) {
    paths.push_back(f.folder + "/strain " + std::to_string(i) + ".fa");
    std::ofstream out(paths.back());
    for (const std::string& r : records[i]) out << ">r\n" << r << "\n";
  }
  const std::string tmp = f.folder + "/tmp";
  createFolder(tmp);
  const StrainBanks banks(paths, tmp);
  std::unique_ptr<gatb::core::system::ISynchronizer> lock(gatb::core::system::impl::System::thread().newSynchronizer());
  unsigned long counter = 0;
  std::vector<std::uint64_t> nbKmers(paths.size(), 99);
  const MapAndPhase task = {&paths, f.graph, &f.folder, &tmp, &counter, lock.get(), &f.index, (int)f.texts.size(),
                            &banks, &f.texts, &nbKmers};
  for (int i = 0; i < (int)paths.size(); i++) task(i);

  EXPECT_EQ(nbKmers, (std::vector<std::uint64_t>{300 - k + 1 + 200 - k + 1 + 197 - k + 1, 0, 0, 0}));
  std::vector<int> runs = f.bruteForce(records[0][0]), second = f.bruteForce(b.substr(0, 200) + "NNN" + b.substr(203));
  for (size_t u = 0; u < runs.size(); u++) runs[u] += second[u];
  EXPECT_EQ(readFileAsString((tmp + "/XU_strain_0").c_str()), presenceText(runs));
  EXPECT_EQ(readFileAsString((tmp + "/XU_strain_2").c_str()), presenceText(std::vector<int>(f.texts.size(), 0)));
  EXPECT_EQ(counter, 40u);

  // A presence file that cannot be written whole ends the run, naming it.
  const std::string full = f.folder + "/full";
  createFolder(full);
  ASSERT_EQ(symlink("/dev/full", (full + "/XU_strain_0").c_str()), 0);
  const MapAndPhase failing = {&paths, f.graph, &f.folder, &full, &counter, lock.get(), &f.index, (int)f.texts.size(),
                               &banks, &f.texts, &nbKmers};
  const ChildResult r = runInChild([&] { failing(0); });
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "\r50 reads processed.\n\n[FATAL ERROR] Error writing file " + full + "/XU_strain_0\n\n");
}

TEST(StrainsWithoutKmers, MessageNamesEveryStrainAndItsFile) {
  const std::vector<Strain> list = {{"a", "1", "/d/a.fa"}, {"b", "0", "/d/b.fa"}, {"c", "NA", "/d/c b.fa"}};
  EXPECT_EQ(strainsWithoutKmersMessage(list, {5, 1, 7}, 31), "");
  EXPECT_EQ(strainsWithoutKmersMessage(list, {5, 0, 7}, 31),
            "No k-mer of length 31 in the file of 1 strain (no run of 31 letters A, C, G, T: the sequences are "
            "shorter, only N, or not DNA, as in a protein file, or there are none):\n"
            "  strain b, file /d/b.fa\n"
            "Give each strain listed the file of its genome, or remove it from the strains file.");
  EXPECT_EQ(strainsWithoutKmersMessage(list, {0, 3, 0}, 21),
            "No k-mer of length 21 in the files of 2 strains (no run of 21 letters A, C, G, T: the sequences are "
            "shorter, only N, or not DNA, as in a protein file, or there are none):\n"
            "  strain a, file /d/a.fa\n"
            "  strain c, file /d/c b.fa\n"
            "Give each strain listed the file of its genome, or remove it from the strains file.");
}

// The loader of graph.nodes and graph.edges.dbg (k = 5).
class UnitigGraphLoader : public ::testing::Test {
 protected:
  ScratchDir dir;
  UnitigGraphForMapping load(const std::vector<std::string>& unitigs, const std::string& edges) {
    std::string nodes;
    for (size_t i = 0; i < unitigs.size(); i++) nodes += std::to_string(i) + "\t" + unitigs[i] + "\n";
    writeText(dir / "graph.nodes", nodes);
    writeText(dir / "graph.edges.dbg", edges);
    return loadUnitigGraphForMapping(dir / "graph.nodes", dir / "graph.edges.dbg", 5);
  }
};

// Unitig 4's first k-mer AGTCT is the reverse complement of its last, AGACT: the stem's last end
// reaches it through both of 4's ends, a fifth line for four successor k-mers.
TEST_F(UnitigGraphLoader, OneEntryPerSuccessorKmer) {
  const UnitigGraphForMapping g = load({"CCAGTC", "AGTCA", "AGTCC", "AGTCG", "AGTCTAGACT"},
                                       "0\t1\tFF\n0\t2\tFF\n0\t4\tFF\n0\t3\tFF\n0\t4\tFR\n");
  std::string bases, unitigs, last;
  for (const UnitigGraphForMapping::Entry& e : g.exits[1].entries) {
    bases += e.base;
    unitigs += std::to_string(e.unitig);
    last += e.last ? 'R' : 'F';
  }
  EXPECT_EQ(bases, "ACTG");
  EXPECT_EQ(unitigs, "1243");
  EXPECT_EQ(last, "FFFF");
  EXPECT_EQ(g.exits[0].entries[0].base, 0);
}

TEST_F(UnitigGraphLoader, UnitigLongerThanTwentyFourBitsOfLength) {
  std::mt19937 rng(3);
  const std::string longest = randomDna(rng, (1 << 24) + 5);
  const UnitigGraphForMapping g = load({"ACGTT", longest, "CCCCA"}, "");
  EXPECT_EQ(g.length(1), longest.size());
  EXPECT_EQ(g.length(2), 5u);
  EXPECT_EQ(std::string(g.text(2), 5), "CCCCA");
}

TEST_F(UnitigGraphLoader, MalformedEdgeLinesEndTheRun) {
  for (const char* line : {"0\t2\tFF", "0\t1\tFX", "0 1 FF", "0\t1\tF", "0\t1"}) {
    SCOPED_TRACE(line);
    const ChildResult r = runInChild([&] { load({"CCAGTC", "AGTCA"}, std::string("0\t1\tFF\n") + line + "\n"); });
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "\n\n[FATAL ERROR] Unexpected line in " + (dir / "graph.edges.dbg") + ": " + line + "\n\n");
  }
}

TEST(PresenceText, OneTokenPerUnitig) {
  EXPECT_EQ(presenceText({0, 2, 1, 0}), "0 1 1 0 ");
  EXPECT_EQ(presenceText({}), "");
}

}  // namespace
