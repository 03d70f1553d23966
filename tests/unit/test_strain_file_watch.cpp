// Strain files and Step-1 folders that change while Step 1 runs: the messages, the watched banks
// read through while their files are removed, replaced or rewritten (before they are opened or in
// the middle of a read), and the output folder's removal told instead of the failure it causes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>
#include <gatb/gatb_core.hpp>
#include "ChildRun.hpp"
#include "common/FileIdentity.hpp"
#include "common/ToolFrame.hpp"
#include "common/Utils.hpp"
#include "step1/OutputFolderWatch.hpp"
#include "step1/StrainBanks.hpp"
#include "step1/StrainFileWatch.hpp"

namespace {

// Both constants are the tail of an expected message, without strain id and path. kLeave is the
// advice that ends the "changed" and "could no longer be read" messages, while kTruncated starts
// right after the path and brings its own advice.
const std::string kLeave = "Leave the strain files in place and unchanged while TOVRIN runs, then run again.";
const std::string kTruncated =
    "is truncated: its gzip data ends before its compressed stream does, so only part of its sequences could be "
    "read. Replace it with a complete, undamaged copy and run again.";

// The frame that a fatal stop puts round its message. The tests compare it with the whole stderr
// of the child, so even one extra line of output there makes them fail.
std::string fatal(const std::string& message) { return "\n\n[FATAL ERROR] " + message + "\n\n"; }

// The generator starts from 7 on every call, so equal arguments give equal text and a failure can
// be repeated. Its unsigned product wraps on overflow, which is well defined, and bits 16 and 17
// of the state pick the base. fasta(3, 200) is 3 * (4 + 201) = 615 bytes.
std::string fasta(int sequences, int length) {
  std::string text;
  unsigned state = 7;
  for (int i = 0; i < sequences; i++) {
    text += ">s" + std::to_string(i) + "\n";
    for (int p = 0; p < length; p++) text += "ACGT"[(state = state * 1103515245u + 12345u) >> 16 & 3];
    text += "\n";
  }
  return text;
}

// zlib's gzFile writes to a path, so the bytes take a detour through a scratch file. gzclose has
// to come before readText, because it writes out the buffered data and the gzip trailer.
std::string gzipped(const std::string& text) {
  ScratchDir dir;
  gzFile out = gzopen((dir / "x.gz").c_str(), "wb");
  gzwrite(out, text.data(), static_cast<unsigned>(text.size()));
  gzclose(out);
  return readText(dir / "x.gz");
}

TEST(StrainFileWatch, MessagesForEachChange) {
  const Strain strain{"S1", "1", "/data/s1.fa.gz"};
  FileIdentity recorded;
  recorded.device = 1;
  recorded.inode = 2;
  recorded.size = 300;
  recorded.modifiedSeconds = 1000;
  FileIdentity gone;
  gone.error = ENOENT;
  // Each copy departs from the recorded identity in a single field, which shows that this field
  // alone counts as a change. The touched copy keeps size and second and moves by one nanosecond,
  // which a comparison of whole seconds would miss.
  FileIdentity otherFile = recorded, longer = recorded, touched = recorded;
  otherFile.inode = 3;
  longer.size = 301;
  touched.modifiedNanoseconds = 1;
  const std::string changed = "Strain S1: its file /data/s1.fa.gz changed while Step 1 was reading it. " + kLeave;
  struct Case {
    const char* name;
    FileIdentity now;
    // Damage is what was found wrong with the file's content, empty if nothing was. When it is set
    // it wins over the plain "changed" message, as the last row shows with a different inode and a
    // cut gzip stream.
    std::string damage, message;
  } cases[] = {
      {"unchanged", recorded, "", ""},
      {"removed", gone, "",
       "Strain S1: its file /data/s1.fa.gz could no longer be read while Step 1 was running (No such file or "
       "directory). " + kLeave},
      {"replaced", otherFile, "", changed},
      {"grown", longer, "", changed},
      {"touched", touched, "", changed},
      {"replaced by a cut gzip file", otherFile, "is truncated: its gzip data ends before its compressed stream does, "
                                                 "so only part of its sequences could be read",
       "Strain S1: its file /data/s1.fa.gz " + kTruncated},
  };
  for (const Case& c : cases)
    EXPECT_EQ(strainFileChangeMessage(strain, recorded, c.now, c.damage), c.message) << c.name;
}

TEST(StrainFileWatch, WatchedBanksEndTheRunWhenTheirFileChanges) {
  // The gzip strain holds 50 * 2000 = 100,000 bases, so that after its first sequence most of the
  // data is still to be read when the file is cut.
  const std::string plain = fasta(3, 200), compressed = gzipped(fasta(50, 2000));
  enum When { kBeforeOpening, kAfterTheFirstSequence };
  struct Case {
    const char* name;
    std::size_t strain;  // 0: plain FASTA, 1: gzip FASTA
    When when;
    std::function<void(const std::string&)> change;
    std::string message;  // what follows "Strain <id>: its file <path> "; empty: the read ends normally
  } cases[] = {
      {"unchanged", 0, kBeforeOpening, [](const std::string&) {}, ""},
      {"removed", 0, kBeforeOpening, [](const std::string& p) { std::remove(p.c_str()); },
       "could no longer be read while Step 1 was running (No such file or directory). " + kLeave},
      {"replaced by another file", 0, kBeforeOpening,
       [&](const std::string& p) {
         // The new file is written beside the old one and renamed over it, so the path goes from
         // one complete file to another and is at no moment missing or half written.
         writeText(p + ".new", fasta(3, 201));
         std::rename((p + ".new").c_str(), p.c_str());
       },
       "changed while Step 1 was reading it. " + kLeave},
      {"replaced by a file the library refuses", 0, kBeforeOpening,
       [](const std::string& p) {
         // This content is no FASTA, yet the expected message speaks of the change: the user must
         // hear that the file was swapped, not that the library cannot parse it.
         writeText(p + ".new", "not a sequence file\n");
         std::rename((p + ".new").c_str(), p.c_str());
       },
       "changed while Step 1 was reading it. " + kLeave},
      {"rewritten while it is read", 0, kAfterTheFirstSequence,
       [](const std::string& p) { writeText(p, fasta(1, 50)); }, "changed while Step 1 was reading it. " + kLeave},
      {"gzip replaced by a cut copy", 1, kBeforeOpening,
       [&](const std::string& p) {
         writeText(p + ".new", compressed.substr(0, compressed.size() / 2));
         std::rename((p + ".new").c_str(), p.c_str());
       },
       kTruncated},
      {"gzip cut while it is read", 1, kAfterTheFirstSequence,
       [&](const std::string& p) { ASSERT_EQ(::truncate(p.c_str(), compressed.size() / 2), 0); }, kTruncated},
  };
  for (const Case& c : cases) {
    // The cases remove, replace and cut the strain files, so every case gets its own folder with
    // fresh copies.
    ScratchDir dir;
    const std::vector<Strain> strains = {{"P", "0", dir / "p.fa"}, {"Z", "1", dir / "z.fa.gz"}};
    writeText(strains[0].path, plain);
    writeText(strains[1].path, compressed);
    // A changed file ends the whole process with exit code 1, so the read runs in a child and the
    // test judges its exit code and output.
    const ChildResult run = runInChild([&] {
      // Watching has to start while the files are still as written above, since a later state is
      // compared with the one recorded here. The same order of strains is used for the banks,
      // because c.strain indexes both.
      watchStrainFiles(strains);
      const StrainBanks banks({strains[0].path, strains[1].path}, dir.path());
      if (c.when == kBeforeOpening) c.change(strains[c.strain].path);
      gatb::core::bank::IBank* bank = openWatchedStrain(banks, c.strain);
      // LOCAL holds a reference to the object until the scope ends. The iterator is declared after
      // the bank, so it is released first, while the bank it reads from still exists.
      LOCAL(bank);
      gatb::core::tools::dp::Iterator<gatb::core::bank::Sequence>* it = bank->iterator();
      LOCAL(it);
      int read = 0;
      // The change for the second kind of case falls after the first sequence has been delivered
      // and before next() asks for another, so the iteration itself has to notice it.
      for (it->first(); !it->isDone(); it->next())
        if (++read == 1 && c.when == kAfterTheFirstSequence) c.change(strains[c.strain].path);
      std::cout << read << " sequences";
    });
    if (c.message.empty()) {
      EXPECT_EQ(run.exitCode, 0) << c.name << run.err;
      // The count is that of the plain FASTA file: the one case without a message reads strain 0,
      // which has three sequences.
      EXPECT_EQ(run.out, "3 sequences") << c.name;
    } else {
      EXPECT_EQ(run.exitCode, 1) << c.name;
      EXPECT_EQ(run.err, fatal("Strain " + strains[c.strain].id + ": its file " + strains[c.strain].path + " " +
                               c.message))
          << c.name;
    }
  }
}

TEST(OutputFolderWatch, AFailureWhileAStep1FolderIsGoneIsToldAsItsRemoval) {
  const std::string leave = " was removed or replaced while Step 1 was running. Leave the output folder and its "
                            "contents in place while TOVRIN runs, then run again.";
  struct Case {
    const char* name;
    std::function<void(const std::string& out)> change;
    // If set, the watch is ended after the change and before the failure. The failure must then be
    // told in its own words, although the folder is gone.
    bool stopWatching;
    std::string message;  // "<out>" stands for the output folder
  } cases[] = {
      {"in place", [](const std::string&) {}, false, "Error opening file <out>/step1/x"},
      {"output folder removed", [](const std::string& out) { std::system(("rm -rf '" + out + "'").c_str()); }, false,
       "The output folder <out>" + leave},
      {"step1 replaced",
       [](const std::string& out) {
         ::rmdir((out + "/step1").c_str());
         ::mkdir((out + "/step1").c_str(), 0755);
       },
       false, "The folder <out>/step1 of the output folder" + leave},
      {"removed once Step 1 is complete", [](const std::string& out) { std::system(("rm -rf '" + out + "'").c_str()); },
       true, "Error opening file <out>/step1/x"},
  };
  // Every change is tried with both ways a failure can surface, a call of fatalError and an
  // exception that reaches runReportingErrors, since the two take different paths to the message.
  for (const Case& c : cases)
    for (const bool throwing : {false, true}) {
      ScratchDir dir;
      const std::string out = dir / "out";
      ::mkdir(out.c_str(), 0755);
      ::mkdir((out + "/step1").c_str(), 0755);
      const ChildResult run = runInChild([&] {
        watchStep1Folders(out, out + "/step1");
        c.change(out);
        if (c.stopWatching) stopWatchingStep1Folders();
        // Either way a failure names the file it met: a fatal stop, or the library's exception.
        if (!throwing) fatalError("Error opening file " + out + "/step1/x");
        endProcessNow(runReportingErrors(
            [&] { throw gatb::core::system::Exception("Error opening file %s/step1/x", out.c_str()); }));
      });
      std::string message = c.message;
      // Each round replaces one placeholder of five characters and searches again from the start.
      // It ends because the scratch path does not itself contain "<out>".
      for (std::size_t at; (at = message.find("<out>")) != std::string::npos;) message.replace(at, 5, out);
      EXPECT_EQ(run.exitCode, 1) << c.name;
      // An exception that is told as it stands keeps the "EXCEPTION: " form. Once it is told as a
      // removed folder it takes the fatal frame, the same as after fatalError. The rfind call with
      // position 0 tests for a prefix.
      if (throwing && message.rfind("Error", 0) == 0)
        EXPECT_EQ(run.err, "EXCEPTION: " + message + "\n") << c.name;
      else
        EXPECT_EQ(run.err, fatal(message)) << c.name << (throwing ? " (exception)" : "");
    }
}

}  // namespace
