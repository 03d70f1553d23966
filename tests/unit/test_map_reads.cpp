// Mapping of sequences onto unitigs, checked against a k-mer by k-mer lookup in a plain table of
// the unitigs' k-mers: runs of consecutive valid k-mers on one unitig count once, invalid k-mers
// neither end nor start a run, foreign k-mers are skipped.
#include <gtest/gtest.h>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>
#include <gatb/gatb_core.hpp>
#include "GraphOutput.hpp"
#include "MapAndPhase.hpp"
#include "Utils.hpp"
#include "unitigs.hpp"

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

TEST(PresenceText, OneTokenPerUnitig) {
  EXPECT_EQ(presenceText({0, 2, 1, 0}), "0 1 1 0 ");
  EXPECT_EQ(presenceText({}), "");
}

}  // namespace
