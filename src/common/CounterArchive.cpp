// The text archives of the phenotype counters, made and read by the archive library.
#include "common/CounterArchive.hpp"
#include <algorithm>
#include <cstring>
#include <exception>
#include <iterator>
#include <locale>
#include <sstream>
#include <unordered_map>
#include <boost/archive/archive_exception.hpp>
#include <boost/archive/text_iarchive.hpp>
#include <boost/archive/text_oarchive.hpp>
#include <boost/serialization/vector.hpp>
#include "common/ParallelFor.hpp"
#include "common/Step1Files.hpp"
#include "common/Utils.hpp"

namespace {

// Formats each distinct double once: the counters hold few distinct values (one per strain), and
// the text archive would otherwise format every one of them anew. The text is the one the
// standard facet makes for the same value, precision and flags.
class RememberingNumPut : public std::num_put<char> {
 protected:
  iter_type do_put(iter_type out, std::ios_base& stream, char_type fill, double v) const override {
    if (stream.width() != 0) return std::num_put<char>::do_put(out, stream, fill, v);
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    const Key key{bits, stream.precision(), stream.flags()};
    auto found = texts.find(key);
    if (found == texts.end()) {
      std::ostringstream text;
      std::num_put<char>::do_put(std::ostreambuf_iterator<char>(text), stream, fill, v);
      found = texts.emplace(key, text.str()).first;
    }
    return std::copy(found->second.begin(), found->second.end(), out);
  }

 private:
  struct Key {
    std::uint64_t bits;
    std::streamsize precision;
    std::ios_base::fmtflags flags;
    bool operator==(const Key& o) const { return bits == o.bits && precision == o.precision && flags == o.flags; }
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const {
      return std::hash<std::uint64_t>()(k.bits) ^ (std::size_t)k.precision * 31 ^ (std::size_t)k.flags * 131;
    }
  };
  mutable std::unordered_map<Key, std::string, KeyHash> texts;
};

// The text archive of a vector of counters, made by the archive library on a stream whose numbers
// are formatted once per distinct value. Ends the run through fatalError on an archive error.
std::string archiveText(const std::vector<PhenoCounter>& counters) {
  std::ostringstream text;
  text.imbue(std::locale(text.getloc(), new RememberingNumPut));
  try {
    boost::archive::text_oarchive archive(text);
    archive << counters;
  } catch (const std::exception& e) {
    fatalError(e.what());
  }
  return text.str();
}

// Position just after the n-th blank of a text (npos when it has fewer).
std::size_t afterBlank(const std::string& text, int n) {
  std::size_t p = 0;
  for (int i = 0; i < n; i++) {
    p = text.find(' ', p);
    if (p == std::string::npos) return p;
    p++;
  }
  return p;
}

}  // namespace

// Large vectors are saved by several execution units, each a block of elements as an archive of
// its own; the blocks' texts are then joined into the text of the whole vector: its header and
// element count, then the elements, each block's elements as the library wrote them (the class
// information of the counter precedes the first element only). Where a block's text does not
// begin as expected, the vector is saved in one piece.
void saveCounters(std::ostream& out, const std::vector<PhenoCounter>& counters, int nbCores) {
  constexpr std::size_t kPerBlock = 1 << 14;
  if (nbCores <= 1 || counters.size() <= kPerBlock) {
    out << archiveText(counters);
    return;
  }
  std::vector<std::string> blocks((counters.size() + kPerBlock - 1) / kPerBlock);
  parallelForChunks(nbCores, counters.size(), [&](std::uint64_t b, std::uint64_t e) {
    blocks[b / kPerBlock] = archiveText(std::vector<PhenoCounter>(counters.begin() + b, counters.begin() + e));
  }, kPerBlock);
  // A block: "22 serialization::archive <version> 0 0 <count> 0 0 0 <elements>\n".
  std::vector<std::size_t> bodies;
  for (std::size_t c = 0; c < blocks.size(); c++) {
    const std::size_t count = afterBlank(blocks[c], 5), body = afterBlank(blocks[c], 9);
    const std::size_t elements = std::min(kPerBlock, counters.size() - c * kPerBlock);
    if (body == std::string::npos || blocks[c].back() != '\n' ||
        blocks[c].compare(count, body - count, std::to_string(elements) + " 0 0 0 ") != 0) {
      out << archiveText(counters);
      return;
    }
    bodies.push_back(body);
  }
  out << blocks[0].substr(0, afterBlank(blocks[0], 5)) << counters.size() << " 0 0 0 ";
  for (std::size_t c = 0; c < blocks.size(); c++) {
    out.write(blocks[c].data() + bodies[c], (std::streamsize)(blocks[c].size() - bodies[c] - 1));
    out << (c + 1 < blocks.size() ? ' ' : '\n');
  }
}

namespace {

// What is wrong with an archive that the library refused, in words.
std::string archiveFault(const boost::archive::archive_exception& e) {
  switch (e.code) {
    case boost::archive::archive_exception::input_stream_error:
      return "it ends early or holds a token that is not a number";
    case boost::archive::archive_exception::invalid_signature:
      return "it does not begin with the signature of a Boost text archive";
    case boost::archive::archive_exception::unsupported_version:
      return "it was written by a newer version of the Boost serialization library than this TOVRIN reads";
    default:
      return std::string("the archive library cannot read it (") + e.what() + ")";
  }
}

// Loads one value from the whole text of `in`, which must be exactly one archive and its final
// line end (blanks after it are allowed).
template <class T>
T readWholeArchive(std::istream& in, const std::string& path) {
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto error = [&](const std::string& fault) {
    return InputFileError("Error reading " + path + ": " + fault + ", so it is not a whole phenotype counter archive." +
                          STEP_FILES_MISMATCH_ADVICE);
  };
  if (in.bad()) throw error("the file cannot be read");
  if (text.empty()) throw error("it is empty");
  if (text.back() != '\n') throw error("its last line has no line end (the file is cut)");
  std::istringstream stream(text);
  T value;
  try {
    boost::archive::text_iarchive archive(stream);
    archive >> value;
  } catch (const boost::archive::archive_exception& e) {
    throw error(archiveFault(e));
  } catch (const std::exception& e) {
    throw error(std::string("the archive library cannot read it (") + e.what() + ")");
  }
  std::string extra;
  if (stream >> extra) throw error("text follows the end of the archive");
  return value;
}

}  // namespace

std::vector<PhenoCounter> readCounters(std::istream& in, const std::string& path) {
  return readWholeArchive<std::vector<PhenoCounter>>(in, path);
}

PhenoCounter readCounter(std::istream& in, const std::string& path) { return readWholeArchive<PhenoCounter>(in, path); }
