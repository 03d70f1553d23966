// The two passes over graph.unitigs that write graph.nodes and graph.edges.dbg.
#include "step1/GraphOutput.hpp"
#include <algorithm>
#include <charconv>
#include <memory>
#include "common/Utils.hpp"

using namespace gatb::core::bank::impl;
using namespace gatb::core::tools::dp::impl;
using namespace gatb::core::tools::misc::impl;
using gatb::core::bank::IBank;
using gatb::core::bank::Sequence;

namespace {

// The unitig file is the system's own FASTA file; it is opened as such (not through the bank
// registry, which would read a comma in the output folder's path as a list of files).
IBank* openUnitigFile(const std::string& path) {
  IBank* bank = BankFastaFactory().createBank(path);
  if (bank == nullptr)
    throw gatb::core::system::Exception(
        "Unable to open bank '%s' (if it is a list of files, perhaps some of the files inside don't exist)", path.c_str());
  return bank;
}

// Output lines are assembled in a buffer and written in large blocks; a block that does not reach
// the stream whole (a full disk, a file-size limit) ends the run with "Error writing file <path>".
class LineWriter {
 public:
  LineWriter(FILE* file, const std::string& path) : file(file), path(path) { buffer.reserve(1 << 20); }
  ~LineWriter() { flush(); }
  void integer(long v) {
    char digits[24];
    buffer.append(digits, std::to_chars(digits, digits + sizeof digits, v).ptr);
  }
  void text(const char* s, size_t n) { buffer.append(s, n); }
  void character(char c) {
    buffer.push_back(c);
    if (c == '\n' && buffer.size() >= (1 << 20)) flush();
  }
  void flush() {
    if (!buffer.empty() && std::fwrite(buffer.data(), 1, buffer.size(), file) != buffer.size())
      fatalError("Error writing file " + path);
    buffer.clear();
  }

 private:
  FILE* file;
  std::string path;
  std::string buffer;
};

template <class Kmer>
std::int32_t strandFlag(const Kmer& kmer) {
  return kmer.which() ? 1 : 2;
}

}  // namespace

template <size_t K>
void GraphOutput<K>::load_nodes_extremities(const std::string& linear_seqs_name) {
  IBank* bank = openUnitigFile(linear_seqs_name);
  LOCAL(bank);
  const size_t kmerSize = k();
  ModelCanonical modelKMinus1(kmerSize - 1), modelK(kmerSize);
  ProgressIterator<Sequence, ProgressTimerAndSystem> it(*bank, "Loading endpoints of unitigs", 100);
  std::int64_t i = 0;
  for (it.first(); !it.isDone(); it.next(), i++) {
    const char* s = it.item().getDataBuffer();
    const size_t L = it.item().getDataSize();
    if (L < kmerSize)
      fatalError("Unitig " + std::to_string(i) + " of " + linear_seqs_name + " is shorter than the k-mer size " +
                 std::to_string(kmerSize) + ": the file is not one this step wrote.");
    const KmerCanonical A = modelKMinus1.codeSeed(s, gatb::core::tools::misc::Data::ASCII, 0);
    const KmerCanonical B = modelK.codeSeed(s, gatb::core::tools::misc::Data::ASCII, 0);
    const KmerCanonical C = modelKMinus1.codeSeed(s, gatb::core::tools::misc::Data::ASCII, L - kmerSize + 1);
    const KmerCanonical D = modelK.codeSeed(s, gatb::core::tools::misc::Data::ASCII, L - kmerSize);
    kMinus1MerToUnitigEnds.push_back({A.value(), {i, strandFlag(A), 0}});
    kMinus1MerToUnitigEnds.push_back({C.value(), {i, strandFlag(C), 1}});
    unitigEndKmers.push_back({B, D});
  }
  // Ends were filed in ascending (unitig, end) order, so a stable sort by key leaves the ends of
  // each key in set order.
  std::stable_sort(kMinus1MerToUnitigEnds.begin(), kMinus1MerToUnitigEnds.end(),
                   [](const std::pair<Type, kMinus1_MerInfo>& a, const std::pair<Type, kMinus1_MerInfo>& b) {
                     return a.first < b.first;
                   });
  endsOfKey.assign(kMinus1MerToUnitigEnds.size(), 0);
  std::uint32_t group = 0;
  for (std::uint32_t x = 0; x < kMinus1MerToUnitigEnds.size(); x++) {
    if (x > 0 && !(kMinus1MerToUnitigEnds[x].first == kMinus1MerToUnitigEnds[x - 1].first)) group = x;
    const kMinus1_MerInfo& info = kMinus1MerToUnitigEnds[x].second;
    endsOfKey[2 * info.unitigIndex + info.position] = group;
  }
}

template <size_t K>
bool GraphOutput<K>::isSuccessor(const Type& from, const Type& to) const {
  // `to` is a node of the graph, so it is listed among the successors of `from` exactly when one
  // nucleotide appended to `from` gives its k-mer on one strand or the other.
  const size_t kmerSize = k();
  Type one;
  one.setVal(1);
  const Type mask = (one << (2 * (int)kmerSize)) - one;
  for (std::uint64_t c = 0; c < 4; c++) {
    const Type next = ((from << 2) + c) & mask;
    const Type rc = revcomp(next, kmerSize);
    if ((rc < next ? rc : next) == to) return true;
  }
  return false;
}

template <size_t K>
void GraphOutput<K>::construct_graph(std::string linear_seqs_name) {
  IBank* bank = openUnitigFile(linear_seqs_name);
  LOCAL(bank);
  const size_t kmerSize = k();
  ModelCanonical modelKMinus1(kmerSize - 1), modelK(kmerSize);
  LineWriter nodes(nodesFile, prefix + ".nodes"), edges(edgesFile, prefix + ".edges.dbg");
  ProgressIterator<Sequence, ProgressTimerAndSystem> it(*bank, "Building .nodes and .edges files", 100);
  std::int64_t i = 0;
  for (it.first(); !it.isDone(); it.next(), i++) {
    const char* s = it.item().getDataBuffer();
    const size_t L = it.item().getDataSize();
    if (i >= (std::int64_t)unitigEndKmers.size() || L < kmerSize)
      fatalError(linear_seqs_name + " changed between its two readings (unitig " + std::to_string(i) + ").");
    const KmerCanonical A = modelKMinus1.codeSeed(s, gatb::core::tools::misc::Data::ASCII, 0);
    const KmerCanonical C = modelKMinus1.codeSeed(s, gatb::core::tools::misc::Data::ASCII, L - kmerSize + 1);

    for (int end = 0; end < 2; end++) {
      const KmerCanonical& own = end == 0 ? A : C;
      const std::int32_t flag = strandFlag(own);
      // The first end is left through the first k-mer read backwards, the last end through the
      // last k-mer read forwards.
      const Type from = end == 0 ? unitigEndKmers[i].first.revcomp() : unitigEndKmers[i].second.forward();
      for (std::size_t x = endsOfKey[2 * i + end];
           x < kMinus1MerToUnitigEnds.size() && kMinus1MerToUnitigEnds[x].first == own.value(); x++) {
        const kMinus1_MerInfo& info = kMinus1MerToUnitigEnds[x].second;
        const std::int64_t u = info.unitigIndex;
        if (u == i) continue;
        const bool sameStrand = info.strand == flag;
        const char* kind = nullptr;
        if (end == 0 && info.position == 1 && sameStrand) kind = "RR";
        else if (end == 0 && info.position == 0 && !sameStrand) kind = "RF";
        else if (end == 1 && info.position == 1 && !sameStrand) kind = "FR";
        else if (end == 1 && info.position == 0 && sameStrand) kind = "FF";
        if (kind == nullptr) continue;
        const KmerCanonical& neighbour = info.position == 1 ? unitigEndKmers[u].second : unitigEndKmers[u].first;
        if (!isSuccessor(from, neighbour.value())) continue;
        edges.integer((long)i);
        edges.character('\t');
        edges.integer((long)u);
        edges.character('\t');
        edges.text(kind, 2);
        edges.character('\n');
      }
    }
    nodes.integer((long)i);
    nodes.character('\t');
    nodes.text(s, L);
    nodes.character('\n');
  }
}

template class GraphOutput<32>;
template class GraphOutput<64>;
template class GraphOutput<96>;
template class GraphOutput<128>;
