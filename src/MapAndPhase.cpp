/*
 * Finds which unitigs each strain's sequences touch and writes the answer as one presence file per
 * strain. MapAndPhase::operator() opens a strain and lets Integer::apply choose the k-mer width
 * for MapStrain, which passes upper-cased sequences to a ReadMapper; the counts it fills become
 * text in presenceText. mapReadToTheGraphCore takes the same path for a single sequence. The
 * unitig texts must be loaded beforehand and numbered like the ids in the k-mer index. Counts
 * belong to one call, while the progress counter is shared and changes under its lock.
 */
#include "MapAndPhase.hpp"
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <tuple>
#include "Utils.hpp"

using namespace gatb::core::debruijn::impl;
using gatb::core::bank::IBank;
using gatb::core::bank::Sequence;
using gatb::core::system::Exception;
using gatb::core::tools::misc::Data;

namespace {

// The '?' equals no nucleotide letter, so an unexpected character in a unitig makes the comparison
// fail.
char complement(char c) {
  switch (c) {
    case 'A': return 'T';
    case 'C': return 'G';
    case 'G': return 'C';
    case 'T': return 'A';
    default: return '?';
  }
}

// Runs of one sequence's k-mers over the unitigs. A k-mer inside a unitig has exactly one
// successor, the unitig's next k-mer (the simple-path rule), so while the sequence's next base is
// the unitig's next base the run stays on the unitig; only where that fails is the index consulted.
template <size_t span>
class ReadMapper {
 public:
  typedef typename gatb::core::kmer::impl::Kmer<span>::ModelCanonical Model;
  typedef typename Model::Kmer Kmer;

  ReadMapper(const Graph& graph, const std::vector<UnitigIdStrandPos>& index, const UnitigTexts& unitigs)
      : graph(graph), index(index), unitigs(unitigs), k(graph.getKmerSize()), model(k) {}

  void map(const char* read, std::size_t length, std::vector<int>& counts) {
    if (length < k) return;
    // `last` outlives invalid k-mers: unitigs 5, gap, 5 add 1 to unitig 5, while 5, 7, 5 add 2 to
    // it.
    long last = -1;
    bool onUnitig = false;  // the previous position's k-mer lies at `offset` in `unitig`, read in direction `dir`
    std::size_t unitig = 0;
    long offset = 0;
    int dir = 1;
    Data data(Data::ASCII);
    data.setRef(const_cast<char*>(read), length);
    model.iterate(data, [&](const Kmer& kmer, std::size_t p) {
      // After a gap the next valid k-mer is not the neighbour of the last one placed, so it must
      // go through the index again.
      if (!kmer.isValid()) {
        onUnitig = false;
        return;
      }
      const char added = read[p + k - 1];
      // Forward step: a unitig of 10 letters with k = 4 has its last k-mer at offset 6, so from
      // offset 5 the letter to match is text[9]. The subtraction cannot wrap, because lookUp
      // refuses unitigs shorter than k.
      if (onUnitig && dir > 0 && offset + 1 <= (long)(unitigs.length(unitig) - k) &&
          added == unitigs.text(unitig)[offset + k]) {
        offset++;
      } else if (onUnitig && dir < 0 && offset >= 1 && added == complement(unitigs.text(unitig)[offset - 1])) {
        // Read against its direction, the unitig's window moves left: from offset 3 the added
        // letter must be the complement of text[2].
        offset--;
      } else if (!(onUnitig = lookUp(kmer, read + p, unitig, offset, dir))) {
        // The failed lookUp has also set onUnitig to false, so the next position starts with the
        // index.
        return;
      }
      if ((long)unitig != last) {
        counts[unitig]++;
        last = (long)unitig;
      }
    });
  }

 private:
  const Graph& graph;
  const std::vector<UnitigIdStrandPos>& index;
  const UnitigTexts& unitigs;
  std::size_t k;
  Model model;

  // Finds the k-mer's unitig and its place there; false when the k-mer is not one of the graph's.
  bool lookUp(const Kmer& kmer, const char* text, std::size_t& unitig, long& offset, int& dir) const {
    Node node{Node::Value(kmer.value())};
    const unsigned long i = graph.nodeMPHFIndex(node);
    // A minimal perfect hash may return a valid index for a k-mer outside the graph too, so the
    // entry is only a candidate until the letters are compared below.
    if (i >= index.size()) return false;
    const UnitigIdStrandPos& e = index[i];
    if (e.unitigId < 0 || (std::size_t)e.unitigId >= unitigs.size() || unitigs.length(e.unitigId) < k) return false;
    const long lastOffset = (long)(unitigs.length(e.unitigId) - k);
    // On the other strand the position counts from the far end: with lastOffset 6, pos 2 becomes
    // offset 4.
    const long o = e.strand == 'F' ? e.pos : lastOffset - e.pos;
    if (o < 0 || o > lastOffset) return false;
    const char* window = unitigs.text(e.unitigId) + o;
    // The letters, not e.strand, decide the direction. A k-mer that is its own reverse complement
    // gets dir 1.
    if (std::memcmp(text, window, k) == 0) {
      dir = 1;
    } else {
      for (std::size_t j = 0; j < k; j++)
        if (text[j] != complement(window[k - 1 - j])) return false;  // another k-mer with the same index
      dir = -1;
    }
    // The caller's place is written only on success; each failure above leaves it as it was.
    unitig = (std::size_t)e.unitigId;
    offset = o;
    return true;
  }
};

// Integer::apply hands its functor one parameter, hence the tuple, whose order must match the
// make_tuple in mapReadToTheGraphCore.
template <size_t span>
struct MapOneRead {
  void operator()(std::tuple<const char*, std::size_t, const Graph*, const std::vector<UnitigIdStrandPos>*,
                             const UnitigTexts*, std::vector<int>*> a) {
    ReadMapper<span>(*std::get<2>(a), *std::get<3>(a), *std::get<4>(a)).map(std::get<0>(a), std::get<1>(a), *std::get<5>(a));
  }
};

// All sequences of one strain, upper-cased, through one mapper.
template <size_t span>
struct MapStrain {
  void operator()(std::tuple<const MapAndPhase*, IBank*, std::vector<int>*> a) {
    const MapAndPhase& m = *std::get<0>(a);
    // One mapper can serve the whole strain because map keeps its position on the unitigs in local
    // variables.
    ReadMapper<span> mapper(*m.graph, *m.nodeIdToUnitigId, *m.unitigs);
    // The step of 10 must equal the amount that inc adds to the counter, or the progress shown is
    // wrong.
    gatb::core::tools::dp::impl::SubjectIterator<Sequence> it(std::get<1>(a)->iterator(), 10);
    it.addObserver(new MapAndPhase::MapAndPhaseIteratorListener(m.nbReadsProcessed, m.progressSynchronizer));
    std::string upper;
    for (it.first(); !it.isDone(); it.next()) {
      const Sequence& s = it.item();
      upper.assign(s.getDataBuffer(), s.getDataSize());
      // The mapper compares letters directly with the unitig texts, so lower-case bases would not
      // match upper-case ones.
      for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
      mapper.map(upper.data(), upper.size(), *std::get<2>(a));
    }
  }
};

}  // namespace

UnitigTexts loadUnitigTexts(const std::string& nodesPath) {
  std::ifstream in;
  openFileForReading(nodesPath, in);
  UnitigTexts texts;
  std::string line;
  while (std::getline(in, line)) {
    const std::string::size_type tab = line.find('\t');
    // A line without a tab adds an empty text but still takes an id, which keeps later ids equal
    // to their line numbers.
    texts.bases.append(line, tab == std::string::npos ? line.size() : tab + 1, std::string::npos);
    texts.start.push_back(texts.bases.size());
  }
  return texts;
}

void mapReadToTheGraphCore(const char* read, std::size_t length, const Graph& graph,
                           const std::vector<UnitigIdStrandPos>& nodeIdToUnitigId, const UnitigTexts& unitigs,
                           std::vector<int>& unitigIdToCount) {
  gatb::core::tools::math::Integer::apply<MapOneRead>(
      graph.getKmerSize(), std::make_tuple(read, length, &graph, &nodeIdToUnitigId, &unitigs, &unitigIdToCount));
}

std::string presenceText(const std::vector<int>& unitigIdToCount) {
  // Filled with spaces first, so only even positions need a digit: counts 3, 0, 1 give "1 0 1 "
  // with a space at the end.
  std::string text(2 * unitigIdToCount.size(), ' ');
  for (std::size_t j = 0; j < unitigIdToCount.size(); j++) text[2 * j] = unitigIdToCount[j] > 0 ? '1' : '0';
  return text;
}

void MapAndPhase::MapAndPhaseIteratorListener::inc(u_int64_t) {
  gatb::core::system::LocalSynchronizer guard(progressSynchronizer);
  *nbReadsProcessed += 10;
  std::cerr << '\r' << *nbReadsProcessed << " reads processed." << std::flush;
}

void MapAndPhase::operator()(int i) const {
  try {
    IBank* bank = banks->open((std::size_t)i);
    LOCAL(bank);
    // map indexes this vector by unitig id without a bounds check, so nbContigs must be at least
    // the number of unitig texts.
    std::vector<int> unitigIdToCount((std::size_t)nbContigs, 0);
    std::ofstream presence;
    openFileForWriting(*tmpFolder + "/XU_strain_" + std::to_string(i), presence);
    gatb::core::tools::math::Integer::apply<MapStrain>(graph->getKmerSize(),
                                                       std::make_tuple(this, bank, &unitigIdToCount));
    presence << presenceText(unitigIdToCount);
  } catch (const Exception&) {
    throw;
  } catch (const std::exception& e) {
    // The dispatcher carries only the library's own exception out of its threads.
    throw Exception("%s", e.what());
  }
}
