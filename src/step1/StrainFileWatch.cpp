/*
 * Keeps a list of strains with the file identities recorded at the start, and compares a file with
 * its record at the points where the library could have met a different one. openWatchedStrain
 * wraps the library's bank in a WatchedBank, whose iterators are WatchedIterators; both forward to
 * the wrapped object and turn exceptions from opening and reading into a fatal end of the run. The
 * list must be filled by watchStrainFiles before banks are opened, since a strain's position in it
 * is the index used everywhere else.
 */
#include "step1/StrainFileWatch.hpp"
#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <exception>
#include "common/Utils.hpp"
#include "step1/CompressedStrains.hpp"
#include "step1/StrainBanks.hpp"

using gatb::core::bank::IBank;
using gatb::core::bank::Sequence;
using gatb::core::tools::dp::Iterator;

namespace {

const char kLeaveStrainFiles[] = "Leave the strain files in place and unchanged while TOVRIN runs, then run again.";

struct WatchedStrain {
  Strain strain;
  FileIdentity identity;
};

// Written once on the main thread before Step 1 reads a strain, only read afterwards.
std::vector<WatchedStrain>& watched() {
  static std::vector<WatchedStrain>* strains = new std::vector<WatchedStrain>;  // read until the process ends
  return *strains;
}

// Why the file at `path` cannot be read, in the system's words when it has some.
std::string readFailureReason(const std::string& path) {
  // Opens the file again just to get a fresh errno, because the caught exception is not passed
  // here. When this open succeeds, the system has no reason to give and the general text is used.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  ::close(fd);
  return "the graph library could not read it";
}

// A failure to open or read strain i: its change when it changed, else the failure itself.
[[noreturn]] void endRunOnReadFailure(std::size_t i) {
  // Returns only when the file still matches its record. The index below has no bounds check:
  // openWatchedStrain wraps only recorded strains, so i is in range.
  checkStrainFileUnchanged(i);
  const Strain& strain = watched()[i].strain;
  fatalError(strainFileUnreadableMessage(strain, readFailureReason(strain.path)));
}

// Runs one library call on strain i. Exceptions of other types than these two pass through.
template <class Action>
void orEndRun(std::size_t i, Action action) {
  try {
    action();
  } catch (const gatb::core::system::Exception&) {
    endRunOnReadFailure(i);
  } catch (const std::exception&) {
    endRunOnReadFailure(i);
  }
}

class WatchedIterator : public Iterator<Sequence> {
 public:
  // Holds one reference on the wrapped iterator, given back in the destructor.
  WatchedIterator(Iterator<Sequence>* inner, std::size_t strain) : inner(inner), strain(strain) { inner->use(); }
  ~WatchedIterator() override { inner->forget(); }

  void first() override {
    orEndRun(strain, [this] { inner->first(); });
    checkStrainFileUnchanged(strain);
  }
  void next() override {
    orEndRun(strain, [this] { inner->next(); });
    // Checked at the end rather than at each sequence: a file cut short can end the iteration
    // without an exception, and this is where that shows.
    if (inner->isDone()) checkStrainFileUnchanged(strain);
  }
  bool isDone() override { return inner->isDone(); }
  Sequence& item() override { return inner->item(); }
  // The wrapped iterator fills the caller's record directly, so item() must come from it too.
  void setItem(Sequence& item) override { inner->setItem(item); }

 private:
  Iterator<Sequence>* inner;
  std::size_t strain;
};

class WatchedBank : public gatb::core::bank::impl::AbstractBank {
 public:
  WatchedBank(IBank* inner, std::size_t strain) : inner(inner), strain(strain) { inner->use(); }
  ~WatchedBank() override { inner->forget(); }

  std::string getId() override { return inner->getId(); }
  Iterator<Sequence>* iterator() override {
    Iterator<Sequence>* it = nullptr;
    orEndRun(strain, [&] { it = inner->iterator(); });
    return new WatchedIterator(it, strain);
  }
  int64_t getNbItems() override { return inner->getNbItems(); }
  void insert(const Sequence& item) override { inner->insert(item); }
  void flush() override { inner->flush(); }
  u_int64_t getSize() override { return inner->getSize(); }
  void estimate(u_int64_t& number, u_int64_t& totalSize, u_int64_t& maxSize) override {
    orEndRun(strain, [&] { inner->estimate(number, totalSize, maxSize); });
  }

 private:
  IBank* inner;
  std::size_t strain;
};

}  // namespace

std::string strainFileUnreadableMessage(const Strain& strain, const std::string& reason) {
  return "Strain " + strain.id + ": its file " + strain.path + " could no longer be read while Step 1 was running (" +
         reason + "). " + kLeaveStrainFiles;
}

std::string strainFileChangeMessage(const Strain& strain, const FileIdentity& recorded, const FileIdentity& now,
                                    const std::string& gzipDamageNow) {
  if (sameFileUnchanged(recorded, now)) return "";
  if (now.error != 0) return strainFileUnreadableMessage(strain, std::strerror(now.error));
  if (!gzipDamageNow.empty()) return damagedStrainMessage(strain, gzipDamageNow);
  return "Strain " + strain.id + ": its file " + strain.path + " changed while Step 1 was reading it. " +
         kLeaveStrainFiles;
}

void watchStrainFiles(const std::vector<Strain>& strains) {
  watched().clear();
  for (const Strain& strain : strains) watched().push_back({strain, fileIdentity(strain.path)});
}

void checkStrainFileUnchanged(std::size_t i) {
  // With three strains recorded, i = 3 returns here, as does any i before watchStrainFiles has
  // run.
  if (i >= watched().size()) return;
  const WatchedStrain& w = watched()[i];
  const FileIdentity now = fileIdentity(w.strain.path);
  if (sameFileUnchanged(w.identity, now)) return;
  // Only a changed file is decompressed again, to tell a cut gzip file as before Step 1.
  const std::string damage =
      now.error == 0 && startsWithGzipSignature(w.strain.path) ? gzipDamage(w.strain.path) : std::string();
  // The message cannot be empty here, as an unchanged file has already returned.
  fatalError(strainFileChangeMessage(w.strain, w.identity, now, damage));
}

IBank* openWatchedStrain(const StrainBanks& banks, std::size_t i) {
  if (i >= watched().size()) return banks.open(i);
  IBank* bank = nullptr;
  orEndRun(i, [&] { bank = banks.open(i); });
  // Must come before the wrapper is built, whose constructor calls use() on the bank.
  if (bank == nullptr) endRunOnReadFailure(i);
  checkStrainFileUnchanged(i);
  return new WatchedBank(bank, i);
}
