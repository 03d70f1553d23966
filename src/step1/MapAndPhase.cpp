#include "step1/MapAndPhase.hpp"
#include <charconv>
#include <cstdlib>
#include <iterator>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <tuple>
#include "common/Utils.hpp"
#include "step1/StrainFileWatch.hpp"

using namespace gatb::core::debruijn::impl;
using gatb::core::bank::IBank;
using gatb::core::bank::Sequence;
using gatb::core::system::Exception;
using gatb::core::tools::misc::Data;

namespace {

char complement(char c) {
  switch (c) {
    case 'A': return 'T';
    case 'C': return 'G';
    case 'G': return 'C';
    case 'T': return 'A';
    default: return '?';
  }
}

// Runs of one sequence's k-mers over the unitigs. The previous k-mer's place is kept (unitig,
// offset of its window, direction of reading); the next k-mer is one base further. Inside a unitig
// that base must be the unitig's next one; at an end the candidates are the unitig's successors;
// otherwise (a sequence's first k-mer, after invalid bases, or a junction the edge file does not
// list, such as one of a unitig with itself) the k-mer model codes the k-mer and the k-mer index
// places it. So a k-mer is coded only where the index is needed.
template <size_t span>
class ReadMapper {
 public:
  typedef typename gatb::core::kmer::impl::Kmer<span>::ModelCanonical Model;
  typedef typename Model::Kmer Kmer;
  typedef UnitigGraphForMapping G;

  ReadMapper(const Graph& graph, const std::vector<UnitigIdStrandPos>& index, const G& unitigs)
      : graph(graph), index(index), unitigs(unitigs), k(graph.getKmerSize()), model(k) {}

  // Gives the number of valid k-mers of the sequence.
  std::uint64_t map(const char* read, std::size_t length, std::vector<int>& counts) {
    if (length < k) return 0;
    std::uint64_t valid = 0;
    long last = -1;
    bool placed = false;
    Place at;
    // A window is valid when its last invalid base lies before it.
    long lastInvalid = -1;
    for (std::size_t i = 0; i + 1 < k; i++)
      if (!isBase(read[i])) lastInvalid = (long)i;
    for (std::size_t p = 0; p + k <= length; p++) {
      const char added = read[p + k - 1];
      if (!isBase(added)) lastInvalid = (long)(p + k - 1);
      if (lastInvalid >= (long)p) {
        placed = false;
        continue;
      }
      valid++;
      placed = (placed && (stepInside(at, added) || stepOut(at, added))) || lookUp(read + p, at);
      if (placed && (long)at.unitig != last) {
        counts[at.unitig]++;
        last = (long)at.unitig;
      }
    }
    return valid;
  }

 private:
  // Bases left before the end is reached at which the successors' texts are fetched ahead.
  static constexpr long kFetchAhead = 6;

  struct Place {
    const char* text = nullptr;
    long length = 0;
    std::size_t unitig = 0;
    long offset = 0;  // of the k-mer's window in the unitig's text
    int dir = 1;      // 1: the sequence reads the unitig forwards; -1: backwards
    const G::Exit* exit = nullptr;
  };

  const Graph& graph;
  const std::vector<UnitigIdStrandPos>& index;
  const G& unitigs;
  std::size_t k;
  Model model;

  static bool isBase(char c) { return c == 'A' || c == 'C' || c == 'G' || c == 'T'; }

  void enter(Place& at, std::size_t unitig, std::uint64_t where, long offset, int dir) const {
    at.unitig = unitig;
    at.text = unitigs.bases.data() + G::startOf(where);
    at.length = (long)G::lengthOf(where);
    at.offset = offset;
    at.dir = dir;
    at.exit = &unitigs.exits[2 * unitig + (dir > 0 ? 1 : 0)];
    __builtin_prefetch(at.exit);
    fetchAhead(at);
  }

  // Once the end is near, the successors' first bases to be read are fetched.
  void fetchAhead(const Place& at) const {
    const long left = at.dir > 0 ? at.length - (long)k - at.offset : at.offset;
    if (left != kFetchAhead && !(left < kFetchAhead && at.offset == (at.dir > 0 ? 0 : at.length - (long)k))) return;
    for (const G::Entry& e : at.exit->entries) {
      if (e.base == 0) break;
      const std::uint64_t start = G::startOf(e.where);
      __builtin_prefetch(unitigs.bases.data() + (e.last ? start + G::lengthOf(e.where) - k - 1 : start + k));
    }
  }

  bool stepInside(Place& at, char added) const {
    if (at.dir > 0) {
      if (at.offset + (long)k >= at.length || added != at.text[at.offset + k]) return false;
      at.offset++;
    } else {
      if (at.offset == 0 || added != complement(at.text[at.offset - 1])) return false;
      at.offset--;
    }
    fetchAhead(at);
    return true;
  }

  // At the unitig's end in the reading direction: the successor whose entry k-mer ends with `added`.
  bool stepOut(Place& at, char added) const {
    if (at.dir > 0 ? at.offset + (long)k != at.length : at.offset != 0) return false;
    for (const G::Entry& e : at.exit->entries) {
      if (e.base == 0) break;
      if (e.base != added) continue;
      enter(at, e.unitig, e.where, e.last ? (long)(G::lengthOf(e.where) - k) : 0, e.last ? -1 : 1);
      return true;
    }
    return false;
  }

  // Where the window `text` stands in unitig u at `o`: forwards (1), backwards (-1), or not (0).
  int placeAt(const char* text, std::size_t u, long o) const {
    const char* window = unitigs.text(u) + o;
    if (std::memcmp(text, window, k) == 0) return 1;
    for (std::size_t j = 0; j < k; j++)
      if (text[j] != complement(window[k - 1 - j])) return 0;
    return -1;
  }

  // Places the k-mer at `text` through the k-mer index; false when it is not one of the graph's.
  bool lookUp(const char* text, Place& at) const {
    const Kmer kmer = model.codeSeed(text, Data::ASCII);
    Node node{Node::Value(kmer.value())};
    const unsigned long i = graph.nodeMPHFIndex(node);
    if (i >= index.size()) return false;
    const UnitigIdStrandPos& e = index[i];
    if (e.unitigId < 0 || (std::size_t)e.unitigId >= unitigs.size() || unitigs.length(e.unitigId) < k) return false;
    const long lastOffset = (long)(unitigs.length(e.unitigId) - k);
    const long o = e.strand == 'F' ? e.pos : lastOffset - e.pos;
    if (o < 0 || o > lastOffset) return false;
    const int d = placeAt(text, (std::size_t)e.unitigId, o);
    if (d == 0) return false;  // another k-mer with the same index
    enter(at, (std::size_t)e.unitigId, unitigs.whereOf[e.unitigId], o, d);
    return true;
  }
};

template <size_t span>
struct MapOneRead {
  void operator()(std::tuple<const char*, std::size_t, const Graph*, const std::vector<UnitigIdStrandPos>*,
                             const UnitigGraphForMapping*, std::vector<int>*, std::uint64_t*> a) {
    *std::get<6>(a) = ReadMapper<span>(*std::get<2>(a), *std::get<3>(a), *std::get<4>(a))
                          .map(std::get<0>(a), std::get<1>(a), *std::get<5>(a));
  }
};

// All sequences of one strain, upper-cased, through one mapper; adds their valid k-mers to the count.
template <size_t span>
struct MapStrain {
  void operator()(std::tuple<const MapAndPhase*, IBank*, std::vector<int>*, std::uint64_t*> a) {
    const MapAndPhase& m = *std::get<0>(a);
    ReadMapper<span> mapper(*m.graph, *m.nodeIdToUnitigId, *m.unitigs);
    gatb::core::tools::dp::impl::SubjectIterator<Sequence> it(std::get<1>(a)->iterator(), 10);
    it.addObserver(new MapAndPhase::MapAndPhaseIteratorListener(m.nbReadsProcessed, m.progressSynchronizer));
    std::string upper;
    for (it.first(); !it.isDone(); it.next()) {
      const Sequence& s = it.item();
      upper.assign(s.getDataBuffer(), s.getDataSize());
      for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
      *std::get<3>(a) += mapper.map(upper.data(), upper.size(), *std::get<2>(a));
    }
  }
};

}  // namespace

UnitigGraphForMapping loadUnitigGraphForMapping(const std::string& nodesPath, const std::string& edgesPath, std::size_t k) {
  UnitigGraphForMapping g;
  g.k = k;
  {
    std::ifstream in;
    openFileForReading(nodesPath, in);
    std::string line;
    while (std::getline(in, line)) {
      const std::string::size_type tab = line.find('\t');
      const std::size_t start = g.bases.size();
      g.bases.append(line, tab == std::string::npos ? line.size() : tab + 1, std::string::npos);
      if (g.bases.size() - start > UnitigGraphForMapping::kMaxLength)
        fatalError("Unitig " + std::to_string(g.whereOf.size()) + " of " + nodesPath + " is longer than " +
                   std::to_string(UnitigGraphForMapping::kMaxLength) + " nucleotides, too long to be mapped onto.");
      if (start > UnitigGraphForMapping::kMaxStart)
        fatalError("The unitigs of " + nodesPath + " hold more than " + std::to_string(UnitigGraphForMapping::kMaxStart) +
                   " nucleotides, too many to be mapped onto.");
      g.whereOf.push_back(UnitigGraphForMapping::where(start, g.bases.size() - start));
    }
  }
  g.exits.resize(2 * g.size());
  std::ifstream in;
  openFileForReading(edgesPath, in);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (std::size_t p = 0, next; p < text.size(); p = next + 1) {
    next = text.find('\n', p);
    if (next == std::string::npos) next = text.size();
    const char* line = text.data() + p;
    const char* end = text.data() + next;
    unsigned long from = 0, to = 0;
    const std::from_chars_result a = std::from_chars(line, end, from);
    const std::from_chars_result b = a.ec == std::errc() && a.ptr < end && *a.ptr == '\t'
                                         ? std::from_chars(a.ptr + 1, end, to)
                                         : std::from_chars_result{end, std::errc::invalid_argument};
    const char* kind = b.ptr + 1;
    if (b.ec != std::errc() || end - kind != 2 || *b.ptr != '\t' || from >= g.size() || to >= g.size() ||
        g.length(to) < k)
      fatalError("Unexpected line in " + edgesPath + ": " + std::string(line, end));
    UnitigGraphForMapping::Entry entry;
    entry.where = g.whereOf[to];
    entry.unitig = (std::uint32_t)to;
    entry.last = kind[1] == 'R';
    entry.base = entry.last ? complement(g.text(to)[g.length(to) - k]) : g.text(to)[k - 1];
    if (complement(entry.base) == '?' || (kind[0] != 'F' && kind[0] != 'R') || (kind[1] != 'F' && kind[1] != 'R'))
      fatalError("Unexpected line in " + edgesPath + ": " + std::string(line, end));
    // The bases of one end's entries differ (see Entry), so the four places suffice.
    UnitigGraphForMapping::Exit& exit = g.exits[2 * from + (kind[0] == 'F' ? 1 : 0)];
    int slot = 0;
    while (exit.entries[slot].base != 0 && exit.entries[slot].base != entry.base) slot++;
    if (exit.entries[slot].base == 0) exit.entries[slot] = entry;
  }
  return g;
}

std::uint64_t mapReadToTheGraphCore(const char* read, std::size_t length, const Graph& graph,
                                    const std::vector<UnitigIdStrandPos>& nodeIdToUnitigId,
                                    const UnitigGraphForMapping& unitigs, std::vector<int>& unitigIdToCount) {
  std::uint64_t valid = 0;
  gatb::core::tools::math::Integer::apply<MapOneRead>(
      graph.getKmerSize(), std::make_tuple(read, length, &graph, &nodeIdToUnitigId, &unitigs, &unitigIdToCount, &valid));
  return valid;
}

std::string presenceText(const std::vector<int>& unitigIdToCount) {
  std::string text(2 * unitigIdToCount.size(), ' ');
  for (std::size_t j = 0; j < unitigIdToCount.size(); j++) text[2 * j] = unitigIdToCount[j] > 0 ? '1' : '0';
  return text;
}

std::string strainsWithoutKmersMessage(const std::vector<Strain>& strains, const std::vector<std::uint64_t>& nbKmers,
                                       std::size_t k) {
  std::string listed;
  std::size_t count = 0;
  for (std::size_t i = 0; i < strains.size() && i < nbKmers.size(); i++)
    if (nbKmers[i] == 0) {
      listed += "  strain " + strains[i].id + ", file " + strains[i].path + "\n";
      count++;
    }
  if (count == 0) return "";
  const std::string n = std::to_string(k);
  const std::string files = count == 1 ? "the file of 1 strain" : "the files of " + std::to_string(count) + " strains";
  return "No k-mer of length " + n + " in " + files + " (no run of " + n +
         " letters A, C, G, T: the sequences are shorter, only N, or not DNA, as in a protein file, or there are "
         "none):\n" +
         listed + "Give each strain listed the file of its genome, or remove it from the strains file.";
}

void MapAndPhase::MapAndPhaseIteratorListener::inc(u_int64_t) {
  gatb::core::system::LocalSynchronizer guard(progressSynchronizer);
  *nbReadsProcessed += 10;
  std::cerr << '\r' << *nbReadsProcessed << " reads processed." << std::flush;
}

void MapAndPhase::operator()(int i) const {
  try {
    IBank* bank = openWatchedStrain(*banks, (std::size_t)i);
    LOCAL(bank);
    std::vector<int> unitigIdToCount((std::size_t)nbContigs, 0);
    const std::string presencePath = *tmpFolder + "/XU_strain_" + std::to_string(i);
    std::ofstream presence;
    openFileForWriting(presencePath, presence);
    std::uint64_t nbKmers = 0;
    gatb::core::tools::math::Integer::apply<MapStrain>(graph->getKmerSize(),
                                                       std::make_tuple(this, bank, &unitigIdToCount, &nbKmers));
    (*nbKmersOfStrain)[(std::size_t)i] = nbKmers;
    presence << presenceText(unitigIdToCount);
    closeFileForWriting(presencePath, presence);
  } catch (const Exception&) {
    throw;
  } catch (const std::exception& e) {
    // The dispatcher carries only the library's own exception out of its threads.
    throw Exception("%s", e.what());
  }
}
