// The strains as overlapping pieces: the cut of one sequence, the pieces the bank streams from
// strain files of every kind, and the graph built from them against the library's own graph of
// the unsplit files (the list-file form of the call), at several k, with N runs and palindromic
// k-mers placed on the piece borders.
#include <gtest/gtest.h>
#include <zlib.h>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>
#include <gatb/gatb_core.hpp>
#include "ChildRun.hpp"
#include "step1/StrainBanks.hpp"
#include "step1/StrainPieces.hpp"
#include "common/Utils.hpp"
#include "step1/unitigs.hpp"

namespace {

// The standard fixes the output of mt19937 for a given seed, so the same sequences come out on
// every platform. Drawing one more sequence shifts all those drawn after it from the same rng.
std::string randomDna(std::mt19937& rng, std::size_t n) {
  std::string s(n, 'A');
  for (char& c : s) c = "ACGT"[rng() % 4];
  return s;
}

void writeGzip(const std::string& path, const std::string& text) {
  gzFile out = gzopen(path.c_str(), "wb");
  gzwrite(out, text.data(), static_cast<unsigned>(text.size()));
  gzclose(out);
}

// Sequences are folded at `width`, so the reader has to join lines: 250 bases at width 70 give
// lines of 70, 70, 70 and 40. An empty sequence leaves a header with no line after it.
std::string fasta(const std::vector<std::string>& sequences, std::size_t width = 60) {
  std::string text;
  for (std::size_t i = 0; i < sequences.size(); i++) {
    text += ">seq_" + std::to_string(i) + " some comment\n";
    for (std::size_t p = 0; p < sequences[i].size(); p += width) text += sequences[i].substr(p, width) + "\n";
  }
  return text;
}

std::string fastq(const std::vector<std::string>& sequences) {
  std::string text;
  for (std::size_t i = 0; i < sequences.size(); i++)
    text += "@read_" + std::to_string(i) + "\n" + sequences[i] + "\n+\n" + std::string(sequences[i].size(), 'I') + "\n";
  return text;
}

// Collects the pieces as text in the order the bank delivers them, which lets a test compare
// content, order and number in one step. Calling it twice starts a new iteration each time.
std::vector<std::string> streamed(gatb::core::bank::IBank& bank) {
  std::vector<std::string> pieces;
  gatb::core::tools::dp::Iterator<Sequence>* it = bank.iterator();
  LOCAL(it);
  for (it->first(); !it->isDone(); it->next()) pieces.push_back(it->item().toString());
  return pieces;
}

// The pieces of `sequence` as the cut gives them.
std::vector<std::string> cutByHand(const PieceCut& cut, const std::string& sequence) {
  std::vector<std::string> pieces;
  // The end test stands after the push, so an empty sequence gives one empty piece: start 0 and
  // end 0 already equal its size. Without that test the loop would go on past the sequence.
  for (std::size_t start = 0;; start = cut.next(start)) {
    const std::size_t end = cut.end(start, sequence.size());
    pieces.push_back(sequence.substr(start, end - start));
    if (end == sequence.size()) return pieces;
  }
}

// A k-mer and its reverse complement are the same node, and a unitig may be written in either
// direction. Taking the smaller text of the two makes results comparable whatever strand a build
// happened to choose.
std::string canonical(const std::string& text) { return std::min(text, reverse_complement(text)); }

// Sets drop order and repeats, so two graphs compare equal even if their nodes and unitigs are
// listed in a different order.
struct GraphSummary {
  std::set<std::string> kmers, unitigs;
};

// The canonical k-mers of the graph and its unitigs (each in its smaller orientation).
GraphSummary summarise(Graph& graph, const std::string& folder) {
  GraphSummary summary;
  {
    GraphIterator<Node> it = graph.getNodes();
    for (it.first(); !it.isDone(); it.next()) summary.kmers.insert(canonical(graph.toString(it.item())));
  }
  // The index gets one entry per distinct k-mer, so the k-mers must be collected before the
  // unitigs are constructed.
  std::vector<UnitigIdStrandPos> index(summary.kmers.size());
  const std::string file = folder + "/graph.unitigs";
  construct_linear_seqs(graph, file, index, 1);
  std::ifstream in(file);
  std::string line;
  // The unitigs are read back from the file just written; the header lines that start with '>' are
  // skipped, because numbering may differ between two equal graphs.
  while (std::getline(in, line))
    if (!line.empty() && line[0] != '>') summary.unitigs.insert(canonical(line));
  return summary;
}

// The reference result: the strain files go in through a list file, one path per line, and no
// StrainPieces is involved. Abundance 0 and k match pieceGraph, so a difference can only come from
// the cutting or from how the files are read.
GraphSummary unsplitGraph(const std::vector<std::string>& paths, int k, const std::string& folder) {
  const std::string out = folder + "/unsplit";
  createFolder(out);
  std::string list;
  for (const std::string& p : paths) list += p + "\n";
  writeText(out + "/readsFile", list);
  Graph* graph = new Graph(Graph::create("-in %s -kmer-size %d -abundance-min 0 -out %s/graph -nb-cores 2 -verbose 0 -out-tmp %s",
                                         (out + "/readsFile").c_str(), k, out.c_str(), out.c_str()));
  GraphSummary summary = summarise(*graph, out);
  delete graph;
  return summary;
}

GraphSummary pieceGraph(const std::vector<std::string>& paths, int k, std::size_t pieceLength,
                        const std::string& folder) {
  // The requested piece length is part of the folder name, which keeps the two builds of one k
  // apart.
  const std::string out = folder + "/pieces_" + std::to_string(pieceLength);
  createFolder(out);
  StrainBanks banks(paths, out);
  // The bank is reference counted, hence the heap and LOCAL. It is declared after `banks`, so it
  // is released before the StrainBanks it was made from.
  gatb::core::bank::IBank* pieces = new StrainPieces(banks, k, pieceLength);
  LOCAL(pieces);
  Graph* graph = new Graph(Graph::create(pieces, "-kmer-size %d -abundance-min 0 -out %s/graph -nb-cores 4 -verbose 0 -out-tmp %s",
                                         k, out.c_str(), out.c_str()));
  GraphSummary summary = summarise(*graph, out);
  delete graph;
  return summary;
}

}  // namespace

TEST(PieceCut, EveryWindowLiesWholeInExactlyOnePieceAndPiecesOverlapByKMinusOne) {
  struct Case {
    // With k 31 and pieces of 100, starts lie 100 - 30 = 70 apart. A length of 170 gives 0-100 and
    // 70-170; one base more needs a third piece, 140-171, which holds exactly one window.
    std::size_t k, pieceLength, length, pieces;
  };
  const Case cases[] = {
      {31, 10000, 0, 1},       {31, 10000, 30, 1},    {31, 10000, 10000, 1}, {31, 10000, 10001, 2},
      {31, 100, 100 + 70, 2},  {31, 100, 100 + 71, 3}, {31, 100, 1000, 14},  {31, 10, 40, 10},  // raised to k
      {127, 200, 1000, 12},    {32, 32, 40, 9},       {1, 5, 12, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("k " + std::to_string(c.k) + ", piece " + std::to_string(c.pieceLength) + ", length " +
                 std::to_string(c.length));
    const PieceCut cut(c.k, c.pieceLength);
    EXPECT_EQ(cut.pieceLength(), std::max(c.k, c.pieceLength));
    std::vector<std::pair<std::size_t, std::size_t>> pieces;
    // Walks the cut as a caller does, asking for the next start until a piece reaches the end of
    // the sequence. count() must agree with this walk without making the pieces.
    for (std::size_t start = 0;; start = cut.next(start)) {
      pieces.emplace_back(start, cut.end(start, c.length));
      if (pieces.back().second == c.length) break;
    }
    EXPECT_EQ(pieces.size(), c.pieces);
    EXPECT_EQ(cut.count(c.length), c.pieces);
    for (std::size_t i = 0; i < pieces.size(); i++) {
      EXPECT_LE(pieces[i].second - pieces[i].first, cut.pieceLength());
      // A sequence shorter than k has no window and stays one short piece. In longer ones, a last
      // piece below k bases would carry no k-mer and be wasted.
      if (c.length >= c.k) EXPECT_GE(pieces[i].second - pieces[i].first, c.k);
      // An overlap of k - 1 is the one value that works: with less, windows across a border would
      // be lost, and with more, some would be counted twice.
      if (i > 0) EXPECT_EQ(pieces[i - 1].second - pieces[i].first, c.k - 1);
    }
    // The sum on the left side avoids `c.length - c.k`, which would wrap round to a huge unsigned
    // number for the rows with length 0 and 30.
    for (std::size_t w = 0; w + c.k <= c.length; w++)
      EXPECT_EQ(std::count_if(pieces.begin(), pieces.end(),
                              [&](const std::pair<std::size_t, std::size_t>& p) { return p.first <= w && w + c.k <= p.second; }),
                1)
          << "window " << w;
  }
}

TEST(StrainPieces, StreamsThePiecesOfEveryStrainInOrderWhateverItsFormat) {
  const ScratchDir scratch;
  const std::string& folder = scratch.path();
  std::mt19937 rng(3);
  // Three lengths around the cut: 250 gives four pieces, 5 is below k, and 100 fills one piece
  // exactly and must not produce a second.
  const std::string longOne = randomDna(rng, 250), shortOne = "ACGTN", exact = randomDna(rng, 100);
  // Lower case and N runs have to come through unchanged, since the comparison below is on the
  // exact text.
  const std::string lower = "acgtnNNacgt" + randomDna(rng, 150);
  writeText(folder + "/a.fa", fasta({longOne, shortOne}, 70));
  writeGzip(folder + "/b.fa.gz", fasta({exact, ""}));
  writeText(folder + "/c.fq", fastq({lower}));
  // The name does not tell that this file is compressed, so its format has to be recognised from
  // the content.
  writeGzip(folder + "/compressed_without_ending", fasta({longOne}));
  const std::vector<std::string> paths = {folder + "/a.fa", folder + "/b.fa.gz", folder + "/c.fq",
                                          folder + "/compressed_without_ending"};
  StrainBanks banks(paths, folder);
  const int k = 31;
  StrainPieces* bank = new StrainPieces(banks, k, 100);
  LOCAL(bank);

  const PieceCut cut(k, 100);
  // Strain order, then sequence order, then piece order: 4 + 1 + 1 + 1 + 2 + 4 = 13 pieces, with
  // one empty piece for the empty record of b.fa.gz.
  std::vector<std::string> expected;
  for (const std::string& s : {longOne, shortOne, exact, std::string(), lower, longOne})
    for (const std::string& p : cutByHand(cut, s)) expected.push_back(p);
  EXPECT_EQ(streamed(*bank), expected);
  EXPECT_EQ(streamed(*bank), expected) << "a second iteration reads the files again";
  // Pins the cut to literal positions, because the expectation above is itself made with PieceCut
  // and would follow a mistake in it.
  EXPECT_EQ(cutByHand(cut, longOne), (std::vector<std::string>{longOne.substr(0, 100), longOne.substr(70, 100),
                                                                longOne.substr(140, 100), longOne.substr(210)}));
  // The four files must appear as one bank, not as a composition with a part for each.
  EXPECT_EQ(bank->getCompositionNb(), 1u);

  u_int64_t number, total, max;
  bank->estimate(number, total, max);
  // These are estimates, so they are checked as lower bounds: at least the 250 * 2 + 100 + 161 =
  // 761 bases of the longer sequences. The maximum is exact, as no piece exceeds 100.
  EXPECT_GE(total, longOne.size() * 2 + exact.size() + lower.size());
  EXPECT_EQ(max, 100u);
  EXPECT_GE(number, 6u);
}

TEST(StrainPieces, GraphEqualsTheUnsplitGraphAtEveryWidth) {
  for (const int k : {31, 32, 63, 127}) {
    SCOPED_TRACE("k " + std::to_string(k));
    const ScratchDir scratch;
    const std::string& folder = scratch.path();
    std::mt19937 rng(k);
    const std::size_t pieceLength = 3 * k;
    // With k 31 this is 93 - 30 = 63. The positions below are built on it, so a change to the
    // overlap rule of PieceCut must be repeated here.
    const std::size_t step = pieceLength - (k - 1);  // piece i starts at i * step
    std::string genome = randomDna(rng, 40 * pieceLength);
    // N runs on the borders: the last base of a piece, the first of the next, and runs across both.
    genome[pieceLength - 1] = 'N';
    genome[3 * step] = 'N';
    // This run lies inside the overlap of pieces 4 and 5, so both hold it. For k 31 the overlap is
    // 315-344 and the run 330-336.
    genome.replace(5 * step + k / 2, 7, "NNNNNNN");
    genome.replace(7 * step - 3, 10, std::string(10, 'N'));
    // A palindromic k-mer (even k) across the end of a piece, in two contexts.
    const std::string half = randomDna(rng, k / 2);
    // Only an even k can have a k-mer equal to its own reverse complement: with an odd k the
    // middle base would have to be its own complement. For the odd values this string has k - 1
    // bases and is not used.
    const std::string palindrome = half + reverse_complement(half);
    if (k % 2 == 0) {
      ASSERT_EQ(palindrome, reverse_complement(palindrome));
      // Half of the palindrome lies in piece 10 and half beyond, so piece 11 is the one that holds
      // it whole. The second copy has three bases before the end of piece 20.
      genome.replace(10 * step + pieceLength - k / 2, k, palindrome);
      genome.replace(20 * step + pieceLength - 3, k, palindrome);
    }
    std::string variant = genome;
    // A changed base every 97 positions makes the graph branch. For k 31 the 96 untouched bases
    // between two changes leave 66 shared k-mers; for k 127 every window contains a change.
    for (std::size_t p = 17; p < variant.size(); p += 97) variant[p] = variant[p] == 'A' ? 'C' : 'A';
    const std::string gene = randomDna(rng, 5 * pieceLength);
    // The two extra sequences add no k-mer: one is a base too short and the other is all N.
    writeText(folder + "/s0.fa", fasta({genome, randomDna(rng, k - 1), std::string(3 * k, 'N')}));
    writeGzip(folder + "/s1.fa.gz", fasta({reverse_complement(variant), gene}, 80));
    // One read fills a piece exactly, and the other is a base longer, which forces a second piece
    // of exactly k bases.
    writeText(folder + "/s2.fq", fastq({gene.substr(0, pieceLength), variant.substr(0, pieceLength + 1)}));
    const std::vector<std::string> paths = {folder + "/s0.fa", folder + "/s1.fa.gz", folder + "/s2.fq"};

    const GraphSummary unsplit = unsplitGraph(paths, k, folder);
    // Guards the comparison below, which two nearly empty graphs would also pass.
    ASSERT_GT(unsplit.kmers.size(), 50 * pieceLength);
    if (k % 2 == 0) EXPECT_EQ(unsplit.kmers.count(palindrome), 1u);
    // Raised to k, the step becomes 1 and every piece is a single window, the extreme case for
    // joining unitigs across borders.
    for (const std::size_t length : {pieceLength, std::size_t(k) - 5}) {  // the second is raised to k
      SCOPED_TRACE("pieces of " + std::to_string(length));
      const GraphSummary split = pieceGraph(paths, k, length, folder);
      // EXPECT_TRUE on the comparison keeps a failure readable: it prints the two sizes where
      // EXPECT_EQ would print the sets.
      EXPECT_TRUE(split.kmers == unsplit.kmers) << split.kmers.size() << " k-mers, unsplit " << unsplit.kmers.size();
      EXPECT_TRUE(split.unitigs == unsplit.unitigs) << split.unitigs.size() << " unitigs, unsplit " << unsplit.unitigs.size();
    }
  }
}
